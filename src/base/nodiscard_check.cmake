# Run by CTest: nodiscard_check.cpp compiles as it is and fails to compile, naming the
# nodiscard attribute, when a case drops a Status or a Result.
#   cmake -DCXX=... -DSTD=... -DSOURCE_DIR=... -P nodiscard_check.cmake
set(compile ${CXX} ${STD} -fsyntax-only -Werror=unused-result -I${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/base/nodiscard_check.cpp)

execute_process(COMMAND ${compile} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the file with no dropped error does not compile:\n${out}")
endif()

foreach(drop VESKO_DROP_STATUS VESKO_DROP_RESULT VESKO_DROP_VIRTUAL)
  execute_process(COMMAND ${compile} -D${drop} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${drop}: a dropped error compiled")
  endif()
  if(NOT out MATCHES "nodiscard")
    message(FATAL_ERROR "${drop}: failed for another reason:\n${out}")
  endif()
endforeach()
