# Runs pixveil-demo with the device simulator preloaded on the example masks and checks that
# every mask became a PNG file. -D DEMO, CAMDEV, MASKS, OUTPUT.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${CAMDEV} CAMDEV_CAMS=0
            CAMDEV_GPU_HEAP_SIZE=0x4000000 ${DEMO} ${MASKS} ${OUTPUT}/mask
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pixveil-demo failed: ${result}")
endif()
foreach(n 0 1)
    file(READ ${OUTPUT}/mask-${n}.png signature LIMIT 8 HEX)
    if(NOT signature STREQUAL "89504e470d0a1a0a")
        message(FATAL_ERROR "mask-${n}.png is no PNG file")
    endif()
endforeach()
file(REMOVE_RECURSE ${OUTPUT})
