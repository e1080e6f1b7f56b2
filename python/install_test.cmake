# Installs the build tree into a fresh prefix and imports the package from
# there with the interpreter it was built for, from outside any source tree.
# -DBUILD= -DPREFIX= -DSITE= (site-packages below the prefix) -DPYTHON=
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${SITE}
          ${PYTHON} -c "import nuvolk, numpy; print(nuvolk.__version__, nuvolk.__file__); nuvolk.decompress(nuvolk.compress(numpy.zeros((2, 9), numpy.uint8), numpy.zeros((1, 3), numpy.uint8)))"
  WORKING_DIRECTORY ${PREFIX}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "${output}${errors}")
if(NOT status EQUAL 0 OR NOT output MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+ ${PREFIX}/${SITE}/nuvolk/__init__.py")
  message(FATAL_ERROR "the installed package does not import")
endif()
