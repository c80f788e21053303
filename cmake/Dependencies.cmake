# Every third-party library comes from Debian packages (scripts/setup-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg SvgWidgets OpenGL OpenGLWidgets Network Test DBus)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread regex filesystem serialization date_time)

pkg_check_modules(GLOOX REQUIRED IMPORTED_TARGET gloox)

# SQLiteCpp must sit on SQLCipher, never on plain SQLite.
pkg_check_modules(SQLCIPHER REQUIRED sqlcipher)
find_library(SQLCIPHER_LIB NAMES sqlcipher REQUIRED)
set(SQLite3_INCLUDE_DIR "${SQLCIPHER_INCLUDE_DIRS}" CACHE PATH "" FORCE)
set(SQLite3_LIBRARY "${SQLCIPHER_LIB}" CACHE FILEPATH "" FORCE)
find_package(SQLiteCpp REQUIRED)

find_package(CURL REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(cpprestsdk CONFIG REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# Spelling in the chat input box.
pkg_check_modules(ENCHANT REQUIRED IMPORTED_TARGET enchant-2)
find_package(OpenSSL 3 REQUIRED)
# Update packages are tar archives.
find_package(LibArchive REQUIRED)
find_package(Protobuf REQUIRED)
# Never imgcodecs or videoio: they drag plain libsqlite3 into the process. dnn (the
# background segmentation network) and objdetect (its face-based stand-in) do not, but dnn
# brings the full libprotobuf beside the lite one our messages use (same version).
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn objdetect)
find_package(ZLIB REQUIRED)

find_library(YUV_LIB yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
if(NOT TARGET zumi::yuv)
  add_library(zumi::yuv UNKNOWN IMPORTED)
  set_target_properties(zumi::yuv PROPERTIES IMPORTED_LOCATION "${YUV_LIB}"
                        INTERFACE_INCLUDE_DIRECTORIES "${YUV_INCLUDE_DIR}")
endif()

# The benchmarks that drive the tests' rigs link GoogleTest too (the rigs assert with it).
if(ZUMI_BUILD_TESTS OR ZUMI_BUILD_BENCH)
  find_package(GTest CONFIG REQUIRED)
endif()
if(ZUMI_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
