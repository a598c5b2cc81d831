# TARN_PYTHON: the interpreter that runs the build's and the tests' Python scripts. They read PE
# headers with python3-pefile and screenshots with python3-pil, Debian packages that serve
# Debian's own python3; an interpreter earlier on the search path (a pyenv one, say) may not
# see them. So take the first python3 on the path that imports both.
function(tarn_python_has_modules ok candidate)
  execute_process(COMMAND ${candidate} -c "import pefile, PIL.Image"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(${ok} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_program(TARN_PYTHON NAMES python3 VALIDATOR tarn_python_has_modules
  NO_CMAKE_FIND_ROOT_PATH REQUIRED
  DOC "python3 that imports pefile and PIL (scripts/setup.sh installs them)")
