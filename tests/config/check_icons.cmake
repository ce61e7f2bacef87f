# Runs the icon generator into OUT and compares its files with the committed
# ones, so that the generator and the committed icons cannot drift apart.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/make-icons.py ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-icons.py failed: ${err}")
endif()
foreach(file icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico
             config/window_icon_data.inc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${file} ${SOURCE_DIR}/${file} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${file} differs from what scripts/make-icons.py draws; run it and commit the result")
  endif()
endforeach()
