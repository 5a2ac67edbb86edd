# Makes a window test's moc file (cmake -P, at build time). With the project's include folders only
# (SHORT), moc reads the test class alone, which is all a test class of slots needs. Whatever else
# moc may have to resolve through Qt's own headers (a property, an enum or flag, a signal, an
# invokable, class information, or a preprocessor condition, which may test a Qt macro such as
# QT_VERSION) makes it read the test with the test's whole include folders (FULL), as Qt's own moc
# step does: without them it would leave out what it cannot see, a test function under such a
# condition among it, and say nothing.
file(READ "${SOURCE}" _text)
string(PREPEND _text "\n")
if(_text MATCHES "Q_PROPERTY|Q_ENUM|Q_FLAG|Q_GADGET|Q_INVOKABLE|Q_CLASSINFO|Q_SIGNAL|Q_SCRIPTABLE|[^A-Za-z0-9_]signals[ \t]*:|\n[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[^A-Za-z0-9_]")
  set(_parameters "${FULL}")
else()
  set(_parameters "${SHORT}")
endif()
execute_process(COMMAND "${MOC}" "@${_parameters}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "moc failed on ${SOURCE}: ${_status}")
endif()
