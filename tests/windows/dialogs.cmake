# Dialog windows: controllers against the local service, and the pages rendered offscreen.
if(TARGET tolvan_test_users)
    qt_add_executable(tst_dialogs ${CMAKE_CURRENT_LIST_DIR}/dialogs/tst_dialogs.cpp)
    target_link_libraries(tst_dialogs PRIVATE tolvan_windows tolvan_test_users Qt6::Test)
    add_test(NAME windows_dialogs COMMAND tst_dialogs)
    set_tests_properties(windows_dialogs PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

    qt_add_executable(tst_dialog_pages ${CMAKE_CURRENT_LIST_DIR}/dialogs/tst_dialog_pages.cpp)
    target_link_libraries(tst_dialog_pages PRIVATE tolvan_windows tolvan_windowsplugin tolvan_assets
        tolvan_test_users Qt6::Quick Qt6::QuickControls2 Qt6::Test)
    target_compile_definitions(tst_dialog_pages PRIVATE SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/dialogs")
    add_test(NAME windows_dialog_pages COMMAND tst_dialog_pages)
    set_tests_properties(windows_dialog_pages PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endif()
