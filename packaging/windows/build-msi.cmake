# Builds the .msi from a staged install: wixl-heat lists the staged files as components, wixl links them
# with ZORConfig.wxs. Run by the zorconfig_msi target with STAGE, HEAT, WIXL, MAIN_WXS, VERSION, ICON,
# OUTPUT and SOURCE_ROOT set. With a certificate given (sign.cmake) the staged programs are signed before
# they are packed, and the package after.
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
zor_signing_wanted(_sign)
if(_sign)
    file(GLOB _programs "${STAGE}/*.exe")
    foreach(program IN LISTS _programs)
        zor_sign("${program}")
    endforeach()
endif()
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT _files)
set(_list "")
foreach(f IN LISTS _files)
    string(APPEND _list "${STAGE}/${f}\n")
endforeach()
get_filename_component(_work "${OUTPUT}" DIRECTORY)
file(WRITE "${_work}/msi-files.txt" "${_list}")
execute_process(
    COMMAND "${HEAT}" --prefix "${STAGE}/" --directory-ref INSTALLDIR --component-group CG.Files --var var.SourceDir
    INPUT_FILE "${_work}/msi-files.txt" OUTPUT_FILE "${_work}/msi-files.wxs" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wixl-heat failed (${rc})")
endif()
# wixl takes source paths relative to where it runs.
get_filename_component(_stage_name "${STAGE}" NAME)
file(COPY "${ICON}" DESTINATION "${_work}")
get_filename_component(_icon_name "${ICON}" NAME)
execute_process(
    COMMAND "${WIXL}" -a x64 -D "SourceDir=${_stage_name}" -D "Version=${VERSION}" -D "IconFile=${_icon_name}"
            -o "${OUTPUT}" "${MAIN_WXS}" "${_work}/msi-files.wxs"
    WORKING_DIRECTORY "${_work}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wixl failed (${rc})")
endif()
if(_sign)
    zor_sign("${OUTPUT}")
else()
    message(STATUS "unsigned: no certificate given (ZOR_SIGN_PKCS12, or ZOR_SIGN_CERT and ZOR_SIGN_KEY)")
endif()
