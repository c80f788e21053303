# What a cold build on a small machine costs is mostly the compiler's code generation and the
# parsing of the same large headers batch after batch; these settings cut both without
# changing what is built or tested.

# Batched sources by default, so every configuration (the README's benchmark build too) builds
# the sources as the test command does. -DCMAKE_UNITY_BUILD=OFF still builds file by file.
# 16 a batch: at 8 a batch the product's libraries spent a fifth more compile time parsing the
# same headers again (16 of them measured cold: 352 s of a core against 290 at 16), and a file's
# own names are unique within its library's 16 neighbours.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile each library's sources in batches")
endif()
if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Sources per batch")
endif()

# lld links the sanitizer-instrumented test programs in a fraction of ld.bfd's time.
option(ZUMI_USE_LLD "Link with lld when the compiler accepts -fuse-ld=lld" ON)
if(ZUMI_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" ZUMI_HAVE_LLD)
  if(ZUMI_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# A precompiled header serves every batch of one target; a target of one batch would only pay
# for building it, so only targets with more sources than a batch take one.
option(ZUMI_PCH "Precompile the heavy third-party headers of larger targets" ON)
set(ZUMI_PCH_STD <string> <vector> <map> <set> <memory> <functional> <optional> <algorithm>
    <atomic> <chrono> <mutex> <thread> <condition_variable> <cstdint> <sstream>)
set(ZUMI_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(ZUMI_PCH_GLOOX <gloox/gloox.h> <gloox/jid.h> <gloox/tag.h> <gloox/clientbase.h>)
set(ZUMI_PCH_QTWIDGETS <QWidget> <QLabel> <QPushButton> <QTimer> <QPointer> <QPainter> <QApplication>
    <QHBoxLayout> <QVBoxLayout> <QStyle> <QMouseEvent> <QImage> <QPixmap> <QDateTime>)
set(ZUMI_PCH_QTTEST <QTest> <QSignalSpy>)

# zumi_precompile(<target> <source count> [GTEST] [GLOOX] [QTWIDGETS] [QTTEST])
function(zumi_precompile target count)
  cmake_parse_arguments(ZP "GTEST;GLOOX;QTWIDGETS;QTTEST" "" "" ${ARGN})
  get_target_property(_batch ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT _batch)
    set(_batch ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  endif()
  if(NOT ZUMI_PCH OR count LESS_EQUAL _batch)
    return()
  endif()
  set(_headers ${ZUMI_PCH_STD})
  foreach(_set GTEST GLOOX QTWIDGETS QTTEST)
    if(ZP_${_set})
      list(APPEND _headers ${ZUMI_PCH_${_set}})
    endif()
  endforeach()
  # No C sources take these (the header CMake writes guards them with __cplusplus).
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# zumi_share_precompiled_headers(<owner> <target>...): the targets take the owner's precompiled
# header instead of building their own. Each would build the same one: the same headers under
# the same code-generating flags (position-independent or not, -pthread, sanitizers,
# optimisation, test code or product), which is what decides whether GCC accepts a header
# precompiled for another target (-Winvalid-pch, which CMake passes, says so when it does
# not, and the compile then reads the headers themselves). Each such header is 70 to 170 MB
# and several seconds of a core; a target waits for its owner only to link, so an owner is one
# the targets need built anyway, or (test programs) one built in the same tree.
function(zumi_share_precompiled_headers owner)
  zumi_precompiled_headers_of(${owner} _headers)
  if(NOT _headers)
    return()
  endif()
  foreach(_target IN LISTS ARGN)
    zumi_precompiled_headers_of(${_target} _own)
    if(NOT _own)
      continue()
    endif()
    if(NOT _own STREQUAL _headers)
      message(FATAL_ERROR "${_target} precompiles other headers than ${owner}: it cannot share its header")
    endif()
    set_property(TARGET ${_target} PROPERTY PRECOMPILE_HEADERS)
    set_property(TARGET ${_target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${owner})
  endforeach()
endfunction()

# The headers a target precompiles; empty when it precompiles none or is not in this tree.
function(zumi_precompiled_headers_of target out)
  set(_headers)
  if(TARGET ${target})
    get_target_property(_headers ${target} PRECOMPILE_HEADERS)
  endif()
  if(NOT _headers)
    set(_headers "")
  endif()
  set(${out} "${_headers}" PARENT_SCOPE)
endfunction()

# Which header sets a target's link list calls for: widgets with Qt Widgets or the UI
# libraries, gloox with the XMPP libraries.
function(zumi_pch_sets out)
  set(_sets)
  set(_links "${ARGN}")
  if(_links MATCHES "(^|;)(Qt6::Widgets|zumi_ui|zumi_addressbook_ui)(;|$)")
    list(APPEND _sets QTWIDGETS)
  endif()
  if(_links MATCHES "(^|;)Qt6::Test(;|$)")
    list(APPEND _sets QTTEST)
  endif()
  if(_links MATCHES "(^|;)(PkgConfig::GLOOX|zumi_xmpp_[a-z]+|zumi_archive|zumi_addressbook)(;|$)")
    list(APPEND _sets GLOOX)
  endif()
  set(${out} ${_sets} PARENT_SCOPE)
endfunction()

# zumi_template_heavy_sources(<target> <source below the repository root>...): sources that
# instantiate most of Boost.Beast and Asio (a TLS WebSocket client) are compiled apart
# and, in Debug builds (the test builds), without optimisation. With the sanitizers, GCC spends
# three times as long optimising such a file as compiling it (zumiWebSocket.cpp alone: 222 s at
# -O1, 73 s at -O0), the longest single steps of a cold build; the sanitizers check the code
# just the same, and it only frames and copies messages, so the tests lose nothing by it. The
# target's precompiled header was built optimised (GCC would refuse it and warn): these parse
# their headers themselves.
function(zumi_template_heavy_sources target)
  foreach(_src IN LISTS ARGN)
    set_source_files_properties("${ZUMI_ROOT}/${_src}" TARGET_DIRECTORY ${target} PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
                                COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
  endforeach()
endfunction()

# zumi_tsan_unoptimised(<target>...): in the ThreadSanitizer tree's Debug build, libraries compiled
# without optimisation. That tree builds the widgets (and the data hub they link) only for the
# chat transfer and routing suites, a few seconds of tests; unoptimised, the widgets' batches
# compile in a sixth less time (four of them measured: 48.6 s of a core against 40.5 s; a batch
# of the data hub 10.3 s against 9.1 s). The race checker still sees every access: at -O0 none is
# kept in a register, so it sees at least as many.
function(zumi_tsan_unoptimised)
  if(NOT ZUMI_TSAN)
    return()
  endif()
  foreach(_target IN LISTS ARGN)
    target_compile_options(${_target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endforeach()
endfunction()
