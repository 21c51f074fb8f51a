tonefall_add_bench(engine_draw_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_draw.cpp
  LIBS engine PkgConfig::GLES2)
