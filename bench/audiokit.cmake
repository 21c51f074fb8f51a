tonefall_add_bench(audiokit_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audiokit_bench.cpp
  LIBS audiokit PkgConfig::SNDFILE PkgConfig::SOXR)
