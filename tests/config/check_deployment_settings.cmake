# Configures the one-deployment project in deployment_settings/ again and
# again in the same build folder, as a user does, builds it and checks what
# its program prints, that is the values compiled in. The entry address and
# the update endpoint must follow their hosts on every configure unless they
# were set, and a build folder left by a configure from before they were
# derived must do the same.
#   cmake -DSOURCE_DIR=<repo> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         [-DMAKE_PROGRAM=<path>] -DCXX=<compiler> -P check_deployment_settings.cmake
foreach(var SOURCE_DIR WORK GENERATOR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(common_args -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DQUILO_SOURCE_DIR=${SOURCE_DIR}")
if(MAKE_PROGRAM)
  list(APPEND common_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()

# configure_build_print(<build folder> <out-var> <cmake arguments...>)
function(configure_build_print dir out)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} ${common_args} -S "${SOURCE_DIR}/tests/config/deployment_settings"
                          -B "${dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with ${ARGN} failed:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build after configuring with ${ARGN} failed:\n${log}")
  endif()
  execute_process(COMMAND "${dir}/print_deployment" RESULT_VARIABLE rc OUTPUT_VARIABLE printed)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "print_deployment failed after configuring with ${ARGN}")
  endif()
  set(${out} "${printed}" PARENT_SCOPE)
endfunction()

# expect(<step> <printed> <key>=<value>...): every key holds exactly its value.
function(expect step printed)
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} key)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 want)
    if(NOT "\n${printed}" MATCHES "\n${key}=([^\n]*)")
      set_property(GLOBAL APPEND_STRING PROPERTY failures "${step}: ${key} is not printed\n")
    elseif(NOT CMAKE_MATCH_1 STREQUAL want)
      set_property(GLOBAL APPEND_STRING PROPERTY failures "${step}: ${key} is \"${CMAKE_MATCH_1}\", want \"${want}\"\n")
    endif()
  endforeach()
endfunction()

set(shipped_pubkey
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTVCOTA1MjQwNUREQkQzRgpSV1EvdmQwRkpBVzVWVWtwZjlyVzVOWFkzRktCdXRRa0V5aHZjSktDVTA3ZUtqRytsQVZpZFZ3Kwo=")
set(dir "${WORK}/build")

# A fresh folder holds the shipped deployment (a 28-character identifier of
# the reverse-domain form ending in ".desktop", a 152-character key).
configure_build_print("${dir}" out)
expect("fresh" "${out}" service_host=quilo.app entry_url=https://quilo.app/dashboard entry_kind=External
  window_entry=1 update_endpoint=https://releases.quiloworks.com/desktop/latest.json updater=1
  identifier=com.quiloworks.quilo.desktop "update_pubkey=${shipped_pubkey}" version=0.2.3
  opener_program=/usr/bin/xdg-open)

# The README's own deployment on the same folder.
configure_build_print("${dir}" out -DQUILO_SERVICE_HOST=quilo.example.com -DQUILO_UPDATE_HOST=updates.example.com
  -DQUILO_IDENTIFIER=com.example.desk -DQUILO_UPDATER=OFF -DQUILO_VERSION=1.4.0)
expect("hosts changed" "${out}" service_host=quilo.example.com entry_url=https://quilo.example.com/dashboard
  update_endpoint=https://updates.example.com/desktop/latest.json updater=0 identifier=com.example.desk
  version=1.4.0)

# Addresses that were set stay when the hosts change again.
configure_build_print("${dir}" out -DQUILO_ENTRY_URL=https://start.example.net/in
  -DQUILO_UPDATE_ENDPOINT=https://mirror.example.net/m.json)
expect("addresses set" "${out}" entry_url=https://start.example.net/in
  update_endpoint=https://mirror.example.net/m.json)
configure_build_print("${dir}" out -DQUILO_SERVICE_HOST=other.example.org -DQUILO_UPDATE_HOST=up.example.org)
expect("hosts changed, addresses set" "${out}" service_host=other.example.org
  entry_url=https://start.example.net/in update_endpoint=https://mirror.example.net/m.json)

# Emptied, they are derived again.
configure_build_print("${dir}" out -DQUILO_ENTRY_URL= -DQUILO_UPDATE_ENDPOINT=)
expect("addresses emptied" "${out}" entry_url=https://other.example.org/dashboard
  update_endpoint=https://up.example.org/desktop/latest.json)

# The same folder as an earlier configure left it, from before the two were
# derived: the derived values under their old help texts (the shipped host),
# and an update endpoint that was chosen.
file(WRITE "${WORK}/earlier-cache.cmake" [=[
set(QUILO_SERVICE_HOST "quilo.app" CACHE STRING "Host of the Quilo service (tenants are its subdomains)" FORCE)
set(QUILO_ENTRY_URL "https://quilo.app/dashboard" CACHE STRING "Entry address of the main window" FORCE)
set(QUILO_UPDATE_HOST "releases.quiloworks.com" CACHE STRING "Host of the update service" FORCE)
set(QUILO_UPDATE_ENDPOINT "https://mirror.example.net/m.json" CACHE STRING "Update manifest address" FORCE)
]=])
configure_build_print("${dir}" out -C "${WORK}/earlier-cache.cmake" -DQUILO_SERVICE_HOST=quilo.example.com
  -DQUILO_UPDATE_HOST=updates.example.com)
expect("earlier folder, hosts changed" "${out}" service_host=quilo.example.com
  entry_url=https://quilo.example.com/dashboard update_endpoint=https://mirror.example.net/m.json)
configure_build_print("${dir}" out -DQUILO_SERVICE_HOST=third.example.org)
expect("earlier folder, host changed again" "${out}" entry_url=https://third.example.org/dashboard
  update_endpoint=https://mirror.example.net/m.json)

get_property(failures GLOBAL PROPERTY failures)
if(failures)
  message(FATAL_ERROR "compiled-in deployment values:\n${failures}")
endif()
