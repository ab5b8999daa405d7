qt_add_executable(tst_signin_forms ${CMAKE_CURRENT_LIST_DIR}/signin/tst_forms.cpp)
target_link_libraries(tst_signin_forms PRIVATE tolvan_windows Qt6::Test)
add_test(NAME signin_forms COMMAND tst_signin_forms)
set_tests_properties(signin_forms PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

qt_add_executable(tst_signin_screens ${CMAKE_CURRENT_LIST_DIR}/signin/tst_screens.cpp)
target_link_libraries(tst_signin_screens PRIVATE tolvan_windows tolvan_windowsplugin tolvan_clientplugin tolvan_assets
    Qt6::Quick Qt6::QuickControls2 Qt6::Test)
target_compile_definitions(tst_signin_screens PRIVATE SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_test(NAME signin_screens COMMAND tst_signin_screens)
set_tests_properties(signin_screens PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

# The main window's page against a real service child process.
if(TARGET tolvan_test_support)
    qt_add_executable(tst_signin_e2e ${CMAKE_CURRENT_LIST_DIR}/signin/tst_e2e.cpp)
    target_include_directories(tst_signin_e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests/client/net)
    target_link_libraries(tst_signin_e2e PRIVATE tolvan_windows tolvan_windowsplugin tolvan_clientplugin tolvan_assets
        tolvan_test_support Qt6::Quick Qt6::QuickControls2 Qt6::Test)
    add_test(NAME signin_e2e COMMAND tst_signin_e2e)
    set_tests_properties(signin_e2e PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endif()
