# The Qt and standard headers that most of our files include, compiled once per target instead
# of once per file: a clean build (every CI stage makes one) takes well under half the time.
# Each file still includes what it uses; a build with -DKESTREL_PCH=OFF shows one that does not
# (and is the one to use with a compiler cache).
option(KESTREL_PCH "Precompile the common Qt and standard headers" ON)

set(KESTREL_PCH_CORE
  <QByteArray> <QString> <QStringList> <QObject> <QDateTime> <QLocale> <QFile> <QDir>
  <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <vector>)
set(KESTREL_PCH_WIDGETS
  <QApplication> <QWidget> <QLabel> <QLineEdit> <QPushButton> <QTabWidget> <QPlainTextEdit>
  <QMessageBox>)

# kestrel_precompile(target [CORE_ONLY] [GTEST]): the core headers, the widget headers unless
# CORE_ONLY, and GoogleTest's with GTEST.
function(kestrel_precompile target)
  cmake_parse_arguments(P "CORE_ONLY;GTEST" "" "" ${ARGN})
  if(NOT KESTREL_PCH)
    return()
  endif()
  set(headers ${KESTREL_PCH_CORE})
  if(NOT P_CORE_ONLY)
    list(APPEND headers ${KESTREL_PCH_WIDGETS})
  endif()
  if(P_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# kestrel_precompile_reuse(target donor): `target` uses the headers `donor` precompiled. Its flags
# must match the donor's; -Winvalid-pch (an error with our warnings) says so when they do not.
function(kestrel_precompile_reuse target donor)
  if(NOT KESTREL_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()
