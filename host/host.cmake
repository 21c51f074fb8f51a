# The host activity class, compiled for the JVM that loads the library.
set(HOST_CLASSES_DIR ${CMAKE_BINARY_DIR}/host/classes)
set(HOST_JAVA_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java/org/tonefall/AppActivity.java)
set(HOST_CLASS_FILE ${HOST_CLASSES_DIR}/org/tonefall/AppActivity.class)
add_custom_command(OUTPUT ${HOST_CLASS_FILE}
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -Xlint:all -d ${HOST_CLASSES_DIR} ${HOST_JAVA_SOURCES}
  DEPENDS ${HOST_JAVA_SOURCES}
  COMMENT "Compiling the host activity class")
# The same classes as one archive, for the installed game.
set(HOST_JAR ${CMAKE_BINARY_DIR}/host/tonefall-host.jar)
add_custom_command(OUTPUT ${HOST_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${HOST_JAR} -C ${HOST_CLASSES_DIR} .
  DEPENDS ${HOST_CLASS_FILE}
  COMMENT "Archiving the host classes")
add_custom_target(host-classes ALL DEPENDS ${HOST_CLASS_FILE} ${HOST_JAR})

# The package file: resources/ as a zip archive whose entries are stored
# uncompressed, as an app package stores its media.
set(TONEFALL_PACKAGE ${CMAKE_BINARY_DIR}/tonefall.pkg)
file(GLOB_RECURSE PACKAGE_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
add_custom_command(OUTPUT ${TONEFALL_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TONEFALL_PACKAGE}
  COMMAND zip -q -0 -X -r ${TONEFALL_PACKAGE} .
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/resources
  DEPENDS ${PACKAGE_INPUTS}
  COMMENT "Packing resources/ into tonefall.pkg")
add_custom_target(resource-package ALL DEPENDS ${TONEFALL_PACKAGE})

# The default song: the first song in resources/songs/.
file(GLOB DEFAULT_SONGS RELATIVE ${CMAKE_SOURCE_DIR}/resources ${CMAKE_SOURCE_DIR}/resources/songs/*.ogg)
if(DEFAULT_SONGS)
  list(SORT DEFAULT_SONGS)
  list(GET DEFAULT_SONGS 0 TONEFALL_DEFAULT_SONG)
else()
  set(TONEFALL_DEFAULT_SONG songs/tonefall-theme.ogg)
endif()

# What the launcher and the tests share: options, scripts, the JVM host, the runners.
file(GLOB HOST_RUNNER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/runner/*.cpp)
add_library(hostrunner STATIC ${HOST_RUNNER_SOURCES})
target_include_directories(hostrunner PUBLIC ${CMAKE_SOURCE_DIR} ${JNI_INCLUDE_DIRS})
# The Java VM is found and loaded at run time (JavaRuntime.cpp), never linked.
target_link_libraries(hostrunner PUBLIC tonefall ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(hostrunner PUBLIC
  TONEFALL_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources"
  TONEFALL_CLASSES_DIR="${HOST_CLASSES_DIR}"
  TONEFALL_LIBRARY_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
  TONEFALL_PACKAGE_FILE="${TONEFALL_PACKAGE}"
  TONEFALL_DEFAULT_SONG="${TONEFALL_DEFAULT_SONG}"
  TONEFALL_VERSION="${PROJECT_VERSION}"
  TONEFALL_JVM_ARCH="${TONEFALL_DEBIAN_ARCH}")
add_dependencies(hostrunner host-classes resource-package)

add_executable(tonefall-launcher ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
set_target_properties(tonefall-launcher PROPERTIES OUTPUT_NAME tonefall
  BUILD_RPATH "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
target_link_libraries(tonefall-launcher PRIVATE hostrunner)

