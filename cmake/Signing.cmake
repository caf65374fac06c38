# The key and certificate that sign the build's files: on Linux the helper vrhelper.exe (its
# appended signature, tools/vrhelper), on Windows every program and library of the package
# (Authenticode, cmake/Packaging.cmake).
#
# A packager gives their own, both PEM files:
#   -DTIDYHAND_SIGNING_KEY=key.pem -DTIDYHAND_SIGNING_CERT=cert.pem
# The certificate must bear an accepted publisher's name, or the program starts no helper signed
# with it. Without them the build makes a development certificate of its own, once, in
# dev-signing/ of the build folder; it never leaves that folder.
#
# With SOURCE_DATE_EPOCH set, every signature records that time rather than the time of signing.
# An RSA key then signs the same bytes the same way every time; an ECDSA signature takes a random
# number each time, so only an RSA key makes reproducible packages.
#
# Sets tidyhand_signing_cert and tidyhand_signing_key, and the target tidyhand_signing_key that
# whatever signs depends on (it makes the development certificate where there is one to make).
set(TIDYHAND_SIGNING_KEY "" CACHE FILEPATH "The packager's private signing key (PEM); empty: a development key")
set(TIDYHAND_SIGNING_CERT "" CACHE FILEPATH "The packager's signing certificate (PEM), for TIDYHAND_SIGNING_KEY")

if(TIDYHAND_SIGNING_KEY OR TIDYHAND_SIGNING_CERT)
  if(NOT TIDYHAND_SIGNING_KEY OR NOT TIDYHAND_SIGNING_CERT)
    message(FATAL_ERROR "TIDYHAND_SIGNING_KEY and TIDYHAND_SIGNING_CERT are given together")
  endif()
  foreach(file IN ITEMS "${TIDYHAND_SIGNING_KEY}" "${TIDYHAND_SIGNING_CERT}")
    if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
      message(FATAL_ERROR "the signing file ${file} is not there (an absolute path is wanted)")
    endif()
  endforeach()
  set(tidyhand_signing_key "${TIDYHAND_SIGNING_KEY}")
  set(tidyhand_signing_cert "${TIDYHAND_SIGNING_CERT}")
  add_custom_target(tidyhand_signing_key ALL)
else()
  set(signing_dir ${PROJECT_BINARY_DIR}/dev-signing)
  set(tidyhand_signing_key ${signing_dir}/key.pem)
  set(tidyhand_signing_cert ${signing_dir}/cert.pem)
  # RSA for Authenticode; the Linux signature takes an EC key, smaller and quicker to verify.
  if(WIN32)
    set(key_options -newkey rsa:2048)
  else()
    set(key_options -newkey ec -pkeyopt ec_paramgen_curve:prime256v1)
  endif()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  add_custom_command(
    OUTPUT ${tidyhand_signing_cert} ${tidyhand_signing_key}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${signing_dir}
    COMMAND ${OPENSSL_PROGRAM} req -x509 ${key_options} -nodes -days 3650
            -subj "/CN=Vistrel Software Co., Ltd." -addext "extendedKeyUsage=codeSigning"
            -keyout ${tidyhand_signing_key} -out ${tidyhand_signing_cert}
    COMMENT "Making the development signing certificate"
    VERBATIM)
  add_custom_target(tidyhand_signing_key ALL DEPENDS ${tidyhand_signing_cert} ${tidyhand_signing_key})
endif()
