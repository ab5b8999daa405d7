# Emoticons, settings mirror and sound player, window launcher and application events.
set(_features_dir ${CMAKE_CURRENT_LIST_DIR}/features)
foreach(_t emoticons settings_sound launcher)
    qt_add_executable(tst_client_${_t} ${_features_dir}/tst_${_t}.cpp)
    target_include_directories(tst_client_${_t} PRIVATE ${_features_dir})
    target_link_libraries(tst_client_${_t} PRIVATE tolvan_client Qt6::Test)
    add_test(NAME client_${_t} COMMAND tst_client_${_t})
    set_tests_properties(client_${_t} PROPERTIES ENVIRONMENT "${TOLVAN_TEST_ENV}")
endforeach()
