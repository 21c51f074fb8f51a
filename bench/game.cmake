# The game: the play scene's frame with many notes, and the launcher's memory over a long run.
tonefall_add_bench(game_frame_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_frame.cpp
  LIBS game engine audiokit PkgConfig::GLES2)

tonefall_add_bench(game_memory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_memory.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchSongs.cpp
  LIBS PkgConfig::SNDFILE)
add_dependencies(game_memory_bench tonefall-launcher)

# The tonefall command's own cost per frame at its steady state.
tonefall_add_bench(game_launcher_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_launcher.cpp ${CMAKE_CURRENT_LIST_DIR}/BenchSongs.cpp
  LIBS PkgConfig::SNDFILE)
add_dependencies(game_launcher_bench tonefall-launcher)
