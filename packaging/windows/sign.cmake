# Authenticode signing of the Windows programs and the installer with osslsigncode, when the maker
# gives a certificate and its key through the environment (files outside the checkout; the key's pass
# word, if any, in a file of its own, never on a command line):
#   ZOR_SIGN_PKCS12      a .pfx/.p12 holding certificate chain and key, or
#   ZOR_SIGN_CERT        the certificate chain (PEM or DER) and
#   ZOR_SIGN_KEY         its private key (PEM or DER)
#   ZOR_SIGN_PASS_FILE   the key's pass word (optional)
#   ZOR_SIGN_TIMESTAMP   an RFC 3161 time-stamp server's address (optional; a signature with a time stamp
#                        stays valid after the certificate expires)
# Without them nothing is signed and the build says so.

# zor_signing_wanted(OUT): OUT is TRUE when a certificate was given; a given but unusable one is an error.
function(zor_signing_wanted out)
    set(_given FALSE)
    if(DEFINED ENV{ZOR_SIGN_PKCS12} OR DEFINED ENV{ZOR_SIGN_CERT} OR DEFINED ENV{ZOR_SIGN_KEY})
        set(_given TRUE)
    endif()
    if(NOT _given)
        set(${out} FALSE PARENT_SCOPE)
        return()
    endif()
    if(NOT DEFINED ENV{ZOR_SIGN_PKCS12} AND NOT (DEFINED ENV{ZOR_SIGN_CERT} AND DEFINED ENV{ZOR_SIGN_KEY}))
        message(FATAL_ERROR "signing: give ZOR_SIGN_PKCS12, or both ZOR_SIGN_CERT and ZOR_SIGN_KEY")
    endif()
    foreach(var ZOR_SIGN_PKCS12 ZOR_SIGN_CERT ZOR_SIGN_KEY ZOR_SIGN_PASS_FILE)
        if(DEFINED ENV{${var}})
            get_filename_component(_file "$ENV{${var}}" REALPATH)
            if(NOT EXISTS "${_file}" OR IS_DIRECTORY "${_file}")
                message(FATAL_ERROR "signing: ${var} names no file: $ENV{${var}}")
            endif()
            # A key kept in the checkout is one commit away from being published.
            if(SOURCE_ROOT AND _file MATCHES "^${SOURCE_ROOT}/")
                message(FATAL_ERROR "signing: ${var} lies inside the source tree; keep keys outside it")
            endif()
        endif()
    endforeach()
    find_program(OSSLSIGNCODE osslsigncode)
    if(NOT OSSLSIGNCODE)
        message(FATAL_ERROR "signing: osslsigncode is not installed")
    endif()
    set(${out} TRUE PARENT_SCOPE)
endfunction()

# zor_sign(FILE): signs FILE in place (SHA-256), with a time stamp when a server is given.
function(zor_sign file)
    find_program(OSSLSIGNCODE osslsigncode REQUIRED)
    if(DEFINED ENV{ZOR_SIGN_PKCS12})
        set(_who -pkcs12 "$ENV{ZOR_SIGN_PKCS12}")
    else()
        set(_who -certs "$ENV{ZOR_SIGN_CERT}" -key "$ENV{ZOR_SIGN_KEY}")
    endif()
    if(DEFINED ENV{ZOR_SIGN_PASS_FILE})
        list(APPEND _who -readpass "$ENV{ZOR_SIGN_PASS_FILE}")
    endif()
    set(_stamp "")
    if(DEFINED ENV{ZOR_SIGN_TIMESTAMP})
        set(_stamp -ts "$ENV{ZOR_SIGN_TIMESTAMP}")
    endif()
    get_filename_component(_name "${file}" NAME)
    execute_process(
        COMMAND "${OSSLSIGNCODE}" sign ${_who} -h sha256 -n "ZORConfig" ${_stamp} -in "${file}" -out "${file}.signed"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        file(REMOVE "${file}.signed")
        message(FATAL_ERROR "signing ${_name} failed (${rc}): ${err}${out}")
    endif()
    file(RENAME "${file}.signed" "${file}")
    message(STATUS "signed ${_name}")
endfunction()
