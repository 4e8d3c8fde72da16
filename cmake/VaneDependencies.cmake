# What the libraries link against. The build reads this file, and so does the
# installed package (vaneConfig.cmake), so a program that finds vane finds
# these too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmpxx gmp)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

# Only Keccak-256 is used from Crypto++: its static archive, where installed,
# brings just that in. The shared library costs every program about 3 MB of
# resident memory for its symbol tables and relocations alone.
if(NOT TARGET vane_cryptopp)
  add_library(vane_cryptopp INTERFACE IMPORTED)
  find_library(VANE_CRYPTOPP_ARCHIVE NAMES libcrypto++.a HINTS ${CRYPTOPP_LIBRARY_DIRS} NO_CACHE)
  if(VANE_CRYPTOPP_ARCHIVE)
    target_include_directories(vane_cryptopp INTERFACE ${CRYPTOPP_INCLUDE_DIRS})
    target_link_libraries(vane_cryptopp INTERFACE ${VANE_CRYPTOPP_ARCHIVE})
  else()
    target_link_libraries(vane_cryptopp INTERFACE PkgConfig::CRYPTOPP)
  endif()
endif()
