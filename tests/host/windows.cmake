# Windows, tray, window state, desktop services and the key-value store.
qt_add_executable(tst_host_keyvaluestore windows/tst_keyvaluestore.cpp)
target_link_libraries(tst_host_keyvaluestore PRIVATE quib_messenger_lib Qt6::Test)
add_test(NAME host_keyvaluestore COMMAND tst_host_keyvaluestore)
set_tests_properties(host_keyvaluestore PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")

qt_add_executable(tst_host_windows windows/tst_windows.cpp windows/testhome.h)
target_link_libraries(tst_host_windows PRIVATE quib_messenger_lib Qt6::Test)
add_test(NAME host_windows COMMAND tst_host_windows)
set_tests_properties(host_windows PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV};TOLVAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}")

qt_add_executable(tst_host_desktop windows/tst_desktop.cpp windows/testhome.h)
target_link_libraries(tst_host_desktop PRIVATE quib_messenger_lib Qt6::Test)
add_test(NAME host_desktop COMMAND tst_host_desktop)
set_tests_properties(host_desktop PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
