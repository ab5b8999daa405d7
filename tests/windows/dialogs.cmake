# Dialog windows: controllers against the local service, and the pages rendered offscreen.
if(TARGET tolvan-server)
    qt_add_executable(tst_dialogs ${CMAKE_CURRENT_LIST_DIR}/dialogs/tst_dialogs.cpp)
    target_include_directories(tst_dialogs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../client/contacts)
    target_link_libraries(tst_dialogs PRIVATE tolvan_windows Qt6::Test)
    add_dependencies(tst_dialogs tolvan-server)
    target_compile_definitions(tst_dialogs PRIVATE TOLVAN_SERVER_BIN="$<TARGET_FILE:tolvan-server>")
    add_test(NAME windows_dialogs COMMAND tst_dialogs)
    set_tests_properties(windows_dialogs PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

    qt_add_executable(tst_dialog_pages ${CMAKE_CURRENT_LIST_DIR}/dialogs/tst_dialog_pages.cpp)
    target_include_directories(tst_dialog_pages PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../client/contacts)
    target_link_libraries(tst_dialog_pages PRIVATE tolvan_windows tolvan_windowsplugin tolvan_assets
        Qt6::Quick Qt6::QuickControls2 Qt6::Test)
    add_dependencies(tst_dialog_pages tolvan-server)
    target_compile_definitions(tst_dialog_pages PRIVATE TOLVAN_SERVER_BIN="$<TARGET_FILE:tolvan-server>"
        SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/dialogs")
    add_test(NAME windows_dialog_pages COMMAND tst_dialog_pages)
    set_tests_properties(windows_dialog_pages PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endif()
