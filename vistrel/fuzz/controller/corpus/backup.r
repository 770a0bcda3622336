root.Vistrel.Sensitivity=50
root.Vistrel.ChangeRatio=50
