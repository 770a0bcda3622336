# The typed parameter tree (definition, key format, value tree).
add_library(vistrel_parameters STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Parameters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Parameters_Dump.cpp)
target_include_directories(vistrel_parameters PUBLIC ${VISTREL_SOURCE_DIR}/src/server)
target_link_libraries(vistrel_parameters PUBLIC vistrel_common)
