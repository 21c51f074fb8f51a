tonefall_add_bench(engine_draw_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_draw.cpp
  LIBS engine PkgConfig::GLES2)
target_include_directories(engine_draw_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
