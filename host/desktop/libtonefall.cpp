// libtonefall.so is made of the engine, the audio kit and the game libraries,
// linked whole; this file only gives the shared library a translation unit.
