list(APPEND WINDOWS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/signinform.h ${CMAKE_CURRENT_LIST_DIR}/signinform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registrationform.h ${CMAKE_CURRENT_LIST_DIR}/registrationform.cpp
)
