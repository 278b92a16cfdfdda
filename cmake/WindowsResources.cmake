# What Windows and Explorer read from each program: a version resource
# (Properties > Details, Task Manager's description) and an application
# manifest compiled into the .exe.
#
# The manifest declares Windows 10/11, long paths and asInvoker, and leaves
# DPI awareness out on purpose: Qt's windows platform plugin makes the
# process per-monitor v2 aware itself when it starts
# (QWindowsIntegrationPrivate::parseOptions), and a manifest that set it
# first would override the "-platform windows:dpiawareness=N" choice, which
# Qt 6.4 then drops without a word (ERROR_ACCESS_DENIED is not reported).

# The holder and year come from the licence, the one place they are written.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VANTREL_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9-]+ " "" VANTREL_COPYRIGHT_HOLDER "${VANTREL_COPYRIGHT}")

# vantrel_windows_resources(TARGET DESCRIPTION [ICON file.ico])
function(vantrel_windows_resources target description)
    cmake_parse_arguments(arg "" "ICON" "" ${ARGN})
    set(VANTREL_RC_TARGET ${target})
    set(VANTREL_RC_DESCRIPTION ${description})
    set(VANTREL_RC_ICON "")
    if(arg_ICON)
        # Explorer shows this icon; Qt also takes IDI_ICON1 as the icon of its window class.
        set(VANTREL_RC_ICON "IDI_ICON1 ICON \"${arg_ICON}\"")
    endif()
    set(dir ${PROJECT_BINARY_DIR}/windows-resources)
    set(VANTREL_RC_MANIFEST ${dir}/${target}.manifest)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/program.manifest.in
                   ${VANTREL_RC_MANIFEST} @ONLY)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/program.rc.in
                   ${dir}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
    set_source_files_properties(${dir}/${target}.rc TARGET_DIRECTORY ${target}
        PROPERTIES OBJECT_DEPENDS "${VANTREL_RC_MANIFEST};${arg_ICON}")
endfunction()

vantrel_windows_resources(Vantrel "Vantrel" ICON ${PROJECT_SOURCE_DIR}/src/app/icons/vantrel.ico)
vantrel_windows_resources(vantrel-board "Vantrel board simulator")
vantrel_windows_resources(vantrel-cli "Vantrel command-line companion")
# The start-up benchmark's reference, built like the program (never zipped).
vantrel_windows_resources(bench_emptywindow "Vantrel start-up reference")
