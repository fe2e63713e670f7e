# The CLI's JSON documents are built by app/cli/json_output.cpp, tested here
# without running the program.
find_package(nlohmann_json 3 REQUIRED)
target_sources(test_cli PRIVATE ${CMAKE_SOURCE_DIR}/app/cli/json_output.cpp)
target_link_libraries(test_cli PRIVATE nlohmann_json::nlohmann_json)
# The desktop program's single-instance lock, held by a test while commands run.
target_link_libraries(test_cli PRIVATE platform)
