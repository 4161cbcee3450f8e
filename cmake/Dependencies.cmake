# System libraries (Debian packages) and blst (built by scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(nlohmann_json REQUIRED)

pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
add_library(secp256k1::secp256k1 ALIAS PkgConfig::SECP256K1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(sodium::sodium ALIAS PkgConfig::SODIUM)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
add_library(argon2::argon2 ALIAS PkgConfig::ARGON2)

find_library(ACL_LIBRARY NAMES acl REQUIRED)
find_path(ACL_INCLUDE_DIR NAMES sys/acl.h acl/libacl.h REQUIRED)
add_library(ACL::acl UNKNOWN IMPORTED)
set_target_properties(ACL::acl PROPERTIES IMPORTED_LOCATION "${ACL_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${ACL_INCLUDE_DIR}")

if(NOT EXISTS "${QNMK_BLST_DIR}/lib/libblst.a" OR NOT EXISTS "${QNMK_BLST_DIR}/include/blst_aux.h")
  message(FATAL_ERROR "blst is not built in ${QNMK_BLST_DIR}: run scripts/run or scripts/test first")
endif()
add_library(blst::blst STATIC IMPORTED)
set_target_properties(blst::blst PROPERTIES IMPORTED_LOCATION "${QNMK_BLST_DIR}/lib/libblst.a"
                      INTERFACE_INCLUDE_DIRECTORIES "${QNMK_BLST_DIR}/include")
