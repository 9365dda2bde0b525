# The calibration view and the elements scripts place on its pages (widgets).
set(workspace_view_sources
  calibrationview.cpp calibrationview.h
  calibrationviewfile.cpp calibrationviewfile.h
  changesdialog.cpp changesdialog.h
  kvcalibrationelement.cpp kvcalibrationelement.h
  kvcalibrationrow.cpp kvcalibrationrow.h
  kvcalibrationbutton.cpp kvcalibrationbutton.h
  kvcalibrationgroup.cpp kvcalibrationgroup.h
  kvcalibrationtab.cpp kvcalibrationtab.h
  tabwidget.cpp tabwidget.h
  tabstyle.cpp tabstyle.h
  errorstablewidget.cpp errorstablewidget.h
  kvcalibrationimpulsedata.cpp kvcalibrationimpulsedata.h
  cst_gmtspinbox.cpp cst_gmtspinbox.h
  wheelguard.cpp wheelguard.h
  bufferedspinbox.cpp bufferedspinbox.h
  buffereddoublespinbox.cpp buffereddoublespinbox.h)
list(TRANSFORM workspace_view_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(workspace STATIC ${workspace_view_sources})
target_include_directories(workspace PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(workspace PUBLIC Qt6::Widgets PRIVATE workspace_core params platform)
