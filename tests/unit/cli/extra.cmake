# The CLI's JSON documents are built by app/cli/json_output.cpp, tested here
# without running the program.
target_link_libraries(test_cli PRIVATE cli_json)
# The desktop program's single-instance lock, held by a test while commands run.
target_link_libraries(test_cli PRIVATE platform)
