# The platform parameter service wrapper with param.conf reading, type checks and queued writes.

# The param.conf reader and the type checks need no platform: a library of their own, also used
# by the fuzz targets.
add_library(vistrel_parameter_checks STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ParamConfReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParameterTypeChecker.cpp)
target_include_directories(vistrel_parameter_checks PUBLIC ${VISTREL_SOURCE_DIR}/src/server)
target_link_libraries(vistrel_parameter_checks PUBLIC vistrel_common)

if(NOT TARGET embra)
    return()
endif()
add_library(vistrel_parameter_manager STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ParameterList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParameterManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QuillonUtility.cpp)
target_include_directories(vistrel_parameter_manager PUBLIC ${VISTREL_SOURCE_DIR}/src/server)
target_link_libraries(vistrel_parameter_manager PUBLIC vistrel_parameter_checks vistrel_common embra)
