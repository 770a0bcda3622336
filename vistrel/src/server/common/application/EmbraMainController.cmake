# The main controller with the common CGI endpoints.
if(NOT TARGET embra)
    return()
endif()
add_library(vistrel_controller STATIC
    ${CMAKE_CURRENT_LIST_DIR}/EmbraMainController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EmbraMainController_CommonCgi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EmbraMainController_Query.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EmbraMainController_Worker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CgiAnswer.cpp)
target_include_directories(vistrel_controller PUBLIC ${VISTREL_SOURCE_DIR}/src/server)
target_link_libraries(vistrel_controller PUBLIC vistrel_parameter_manager vistrel_common
                                                embra vexa)
