# Checks MocTest.cmake's choice (cmake -P, a ctest entry): a test function under a preprocessor
# condition on a Qt macro must be in the moc file, as Qt's own moc step makes it. moc given the
# project's folders alone does not know QT_VERSION and would drop the function without a word.
set(_dir "${WORK}/moc-test-check")
file(REMOVE_RECURSE "${_dir}")
file(MAKE_DIRECTORY "${_dir}")
file(WRITE "${_dir}/check_qtest.cpp" [=[
#include <QtTest>
class CheckTest : public QObject {
    Q_OBJECT
private slots:
    void always() {}
#if QT_VERSION >= 0x060000
    void underACondition() {}
#endif
};
QTEST_MAIN(CheckTest)
#include "check_qtest.moc"
]=])
file(WRITE "${_dir}/short" "-o\n${_dir}/check_qtest.moc\n${_dir}/check_qtest.cpp\n")
set(_full "")
foreach(_include ${INCLUDES})
  string(APPEND _full "-I${_include}\n")
endforeach()
file(WRITE "${_dir}/full" "${_full}-o\n${_dir}/check_qtest.moc\n${_dir}/check_qtest.cpp\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -DMOC=${MOC} -DSOURCE=${_dir}/check_qtest.cpp
  -DSHORT=${_dir}/short -DFULL=${_dir}/full -P "${CMAKE_CURRENT_LIST_DIR}/MocTest.cmake"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "MocTest.cmake failed: ${_status}")
endif()
file(READ "${_dir}/check_qtest.moc" _moc)
foreach(_function always underACondition)
  if(NOT _moc MATCHES "${_function}")
    message(FATAL_ERROR "the moc file lacks the test function ${_function}")
  endif()
endforeach()
file(REMOVE_RECURSE "${_dir}")
