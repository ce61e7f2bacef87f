# Deployment settings: compiled into the program, never read at run time.
# The shipped deployment takes the cache values below; a test deployment is
# another build of the same program with other values (quilo_add_deployment).
set(QUILO_SERVICE_HOST "quilo.app" CACHE STRING "Host of the Quilo service (tenants are its subdomains)")
set(QUILO_ENTRY_URL "https://${QUILO_SERVICE_HOST}/dashboard" CACHE STRING "Entry address of the main window")
set(QUILO_ENTRY_KIND "External" CACHE STRING "Kind of the entry address: External, App or CustomProtocol")
set_property(CACHE QUILO_ENTRY_KIND PROPERTY STRINGS External App CustomProtocol)
option(QUILO_WINDOW_ENTRY "The configuration holds its one window entry" ON)
set(QUILO_UPDATE_HOST "releases.quiloworks.com" CACHE STRING "Host of the update service")
set(QUILO_UPDATE_ENDPOINT "https://${QUILO_UPDATE_HOST}/desktop/latest.json" CACHE STRING "Update manifest address")
option(QUILO_UPDATER "Register the self-update facility and check once per launch" ON)
set(QUILO_IDENTIFIER "com.quiloworks.quilo.desktop" CACHE STRING "Application identifier (names the per-user directories)")
set(QUILO_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTVCOTA1MjQwNUREQkQzRgpSV1EvdmQwRkpBVzVWVWtwZjlyVzVOWFkzRktCdXRRa0V5aHZjSktDVTA3ZUtqRytsQVZpZFZ3Kwo="
    CACHE STRING "Base64 of the minisign public-key file that verifies updates")
set(QUILO_VERSION "0.2.3" CACHE STRING "Product version")
set(QUILO_OPENER_PROGRAM "/usr/bin/xdg-open" CACHE STRING "The system's opener command")

# quilo_add_deployment(<target> [SERVICE_HOST h] [ENTRY_URL u] [ENTRY_KIND k]
#   [WINDOW_ENTRY ON|OFF] [UPDATE_ENDPOINT u] [UPDATER ON|OFF] [IDENTIFIER id]
#   [UPDATE_PUBKEY b64] [VERSION v] [OPENER_PROGRAM p])
# makes a static library that defines quilo::deployment() with these values;
# any value not given is the cache value above.
function(quilo_add_deployment name)
  set(keys SERVICE_HOST ENTRY_URL ENTRY_KIND WINDOW_ENTRY UPDATE_ENDPOINT UPDATER IDENTIFIER UPDATE_PUBKEY VERSION
           OPENER_PROGRAM)
  cmake_parse_arguments(D "" "${keys}" "" ${ARGN})
  foreach(key IN LISTS keys)
    if(NOT DEFINED D_${key})
      set(D_${key} "${QUILO_${key}}")
    endif()
  endforeach()
  if(NOT D_IDENTIFIER MATCHES "^[a-z.]+$")
    message(FATAL_ERROR "${name}: the identifier must hold lower-case letters and dots only")
  endif()
  foreach(flag WINDOW_ENTRY UPDATER)
    if(D_${flag})
      set(D_${flag} true)
    else()
      set(D_${flag} false)
    endif()
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/deployments/${name}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/config/deployment.cpp.in ${out} @ONLY)
  add_library(${name} STATIC ${out})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
