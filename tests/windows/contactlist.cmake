# The signed-in main screen, the contact list, bots and their generated faces.
set(_list_dir ${CMAKE_CURRENT_LIST_DIR}/contactlist)

function(tolvan_list_test name)
    qt_add_executable(${name} ${_list_dir}/${name}.cpp ${_list_dir}/fixtures.h)
    target_include_directories(${name} PRIVATE ${_list_dir} ${CMAKE_SOURCE_DIR}/tests/client/net)
    target_link_libraries(${name} PRIVATE tolvan_windows Qt6::Test ${ARGN})
    add_test(NAME windows_${name} COMMAND ${name})
    set_tests_properties(windows_${name} PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endfunction()

tolvan_list_test(tst_contactlist_model)
tolvan_list_test(tst_botavatar)
tolvan_list_test(tst_contactlist_actions)
tolvan_list_test(tst_contactlist_screens tolvan_windowsplugin tolvan_clientplugin tolvan_assets
    Qt6::Quick Qt6::QuickControls2)
target_compile_definitions(tst_contactlist_screens PRIVATE SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/contactlist")

# End to end against a real service child process.
if(TARGET tolvan_test_users)
    tolvan_list_test(tst_contactlist_e2e tolvan_test_users)
endif()
