# Deployment settings: compiled into the program, never read at run time.
# The shipped deployment takes the cache values below; a test deployment is
# another build of the same program with other values (quilo_add_deployment).
# The entry address and the update endpoint are empty unless set: empty means
# derived from their host when a deployment is made, on every configure, so
# that a host changed in an existing build folder takes them along.
set(QUILO_SERVICE_HOST "quilo.app" CACHE STRING "Host of the Quilo service (tenants are its subdomains)")
set(_quilo_entry_help "Entry address of the main window; empty: https://<QUILO_SERVICE_HOST>/dashboard")
set(_quilo_endpoint_help "Update manifest address; empty: https://<QUILO_UPDATE_HOST>/desktop/latest.json")

# A build folder configured before the two were derived holds the value its
# first configure derived as though it had been set. Where it is still what
# that derivation gave for the shipped host or for the current one, it is
# emptied; any other value was chosen and stays. Either way the entry takes
# the new help text, so this happens once.
function(_quilo_forget_old_derived var old_help new_help)
  get_property(help CACHE ${var} PROPERTY HELPSTRING)
  if(NOT DEFINED CACHE{${var}} OR NOT help STREQUAL old_help)
    return()
  endif()
  set(value "$CACHE{${var}}")
  if(value IN_LIST ARGN)
    message(STATUS "${var}: the value ${value} left by an earlier configure is derived again from the host")
    set(value "")
  endif()
  set(${var} "${value}" CACHE STRING "${new_help}" FORCE)
endfunction()
_quilo_forget_old_derived(QUILO_ENTRY_URL "Entry address of the main window" "${_quilo_entry_help}"
  "https://quilo.app/dashboard" "https://${QUILO_SERVICE_HOST}/dashboard")

set(QUILO_ENTRY_URL "" CACHE STRING "${_quilo_entry_help}")
set(QUILO_ENTRY_KIND "External" CACHE STRING "Kind of the entry address: External, App or CustomProtocol")
set_property(CACHE QUILO_ENTRY_KIND PROPERTY STRINGS External App CustomProtocol)
option(QUILO_WINDOW_ENTRY "The configuration holds its one window entry" ON)
set(QUILO_UPDATE_HOST "releases.quiloworks.com" CACHE STRING "Host of the update service")
_quilo_forget_old_derived(QUILO_UPDATE_ENDPOINT "Update manifest address" "${_quilo_endpoint_help}"
  "https://releases.quiloworks.com/desktop/latest.json" "https://${QUILO_UPDATE_HOST}/desktop/latest.json")
set(QUILO_UPDATE_ENDPOINT "" CACHE STRING "${_quilo_endpoint_help}")
option(QUILO_UPDATER "Register the self-update facility and check once per launch" ON)
set(QUILO_IDENTIFIER "com.quiloworks.quilo.desktop" CACHE STRING "Application identifier (names the per-user directories)")
set(QUILO_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTVCOTA1MjQwNUREQkQzRgpSV1EvdmQwRkpBVzVWVWtwZjlyVzVOWFkzRktCdXRRa0V5aHZjSktDVTA3ZUtqRytsQVZpZFZ3Kwo="
    CACHE STRING "Base64 of the minisign public-key file that verifies updates")
set(QUILO_VERSION "0.2.3" CACHE STRING "Product version")
set(QUILO_OPENER_PROGRAM "/usr/bin/xdg-open" CACHE STRING "The system's opener command")

# quilo_add_deployment(<target> [SERVICE_HOST h] [ENTRY_URL u] [ENTRY_KIND k]
#   [WINDOW_ENTRY ON|OFF] [UPDATE_HOST h] [UPDATE_ENDPOINT u] [UPDATER ON|OFF]
#   [IDENTIFIER id] [UPDATE_PUBKEY b64] [VERSION v] [OPENER_PROGRAM p])
# makes a static library that defines quilo::deployment() with these values;
# any value not given is the cache value above. An empty entry address or
# update endpoint is derived from this deployment's own hosts.
function(quilo_add_deployment name)
  set(keys SERVICE_HOST ENTRY_URL ENTRY_KIND WINDOW_ENTRY UPDATE_HOST UPDATE_ENDPOINT UPDATER IDENTIFIER UPDATE_PUBKEY
           VERSION OPENER_PROGRAM)
  cmake_parse_arguments(D "" "${keys}" "" ${ARGN})
  foreach(key IN LISTS keys)
    if(NOT DEFINED D_${key})
      set(D_${key} "${QUILO_${key}}")
    endif()
  endforeach()
  if(D_ENTRY_URL STREQUAL "")
    set(D_ENTRY_URL "https://${D_SERVICE_HOST}/dashboard")
  endif()
  if(D_UPDATE_ENDPOINT STREQUAL "")
    set(D_UPDATE_ENDPOINT "https://${D_UPDATE_HOST}/desktop/latest.json")
  endif()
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
  # The repository root, found from this file so that a project other than
  # ours (the settings test) can make a deployment too.
  cmake_path(GET CMAKE_CURRENT_FUNCTION_LIST_DIR PARENT_PATH root)
  set(out ${CMAKE_BINARY_DIR}/deployments/${name}.cpp)
  configure_file(${root}/config/deployment.cpp.in ${out} @ONLY)
  add_library(${name} STATIC ${out})
  target_include_directories(${name} PUBLIC ${root})
endfunction()
