# Part of the install script (see ../CMakeLists.txt): writes the service with ExecStart naming
# pmeter-cli where this installation puts it, then installs it like any other file.
if(IS_ABSOLUTE "${pmeterBinDir}")
    set(PMETER_CLI_PROGRAM "${pmeterBinDir}/pmeter-cli")
else()
    set(PMETER_CLI_PROGRAM "${CMAKE_INSTALL_PREFIX}/${pmeterBinDir}/pmeter-cli")
endif()
# One staging folder per destination: installations into two places may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${pmeterUnitStage}/${destination}")
configure_file("${pmeterUnitTemplate}" "${stage}/pmeter-cli@.service" @ONLY)
file(INSTALL "${stage}/pmeter-cli@.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(REMOVE_RECURSE "${stage}")
