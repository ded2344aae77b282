# The report's tests build packs with the language tests' fixtures.
target_sources(test_cli_self_test_report_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/language/pack_fixtures_support.cpp)
