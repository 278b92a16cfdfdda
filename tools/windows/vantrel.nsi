; Vantrel's installer for 64-bit Windows 10 and 11, made by
; tools/windows/build-installer with Debian's makensis from the folder the
; zip holds. That script passes:
;   VERSION (major.minor), VERSION4 (major.minor.0.0), STAGE (the folder),
;   OUTFILE and OUTNAME (its file name),
;   ICON, PUBLISHER, COPYRIGHT, UNINSTALL_FILES (an include file that
;   deletes exactly the files and folders STAGE holds).
;
; Switches beside NSIS's own /S and /D=folder:
;   /AllUsers, /CurrentUser   where to install (default: all users when the
;                             account may, and as the installed copy was)
;   /profiles=LIST            firewall profiles for the rule: private,
;                             domain, public comma-separated, or none
;   /desktop                  a desktop shortcut as well
; The firewall commands it runs are also appended to the file named by the
; environment variable VANTREL_SETUP_COMMAND_LOG, when set.

Unicode true
; Debian's Wine and today's Windows run 64-bit stubs without a 32-bit layer.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP_NAME "Vantrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"
!define RULE_NAME "Vantrel UDP 33333"
!define DEFAULT_PROFILES "private,domain"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${APP_NAME} ${VERSION}"

ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestLongPathAware true
ManifestDPIAware true

VIProductVersion ${VERSION4}
VIFileVersion ${VERSION4}
VIAddVersionKey /LANG=1033 ProductName "${APP_NAME}"
VIAddVersionKey /LANG=1033 FileDescription "${APP_NAME} setup"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1033 LegalCopyright "${COPYRIGHT}"
VIAddVersionKey /LANG=1033 OriginalFilename "${OUTNAME}"

; Administrators are asked to elevate and install for all users; an account
; without those rights installs for itself.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP_NAME}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME InstallLocation
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME InstallLocation
; The uninstaller finds its mode from where it was installed (un.onInit).
!define MULTIUSER_NOUNINSTALL
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include Sections.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No "Run Vantrel" box on the last page: the installer runs elevated, and
; Vantrel started from it would be too.
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
Page custom FirewallPage FirewallPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Var ProfilePrivate
Var ProfileDomain
Var ProfilePublic
Var Profiles
Var FirewallBoxPrivate
Var FirewallBoxDomain
Var FirewallBoxPublic

; --- running a command and recording it -----------------------------------------

; RunLogged: runs netsh with the arguments in $0; leaves its exit code in $1.
!macro RUN_LOGGED_FUNCTION PREFIX
Function ${PREFIX}RunLogged
    Push $2
    Push $3
    DetailPrint "netsh $0"
    nsExec::ExecToStack '"$SYSDIR\netsh.exe" $0'
    Pop $1
    Pop $2
    DetailPrint "exit code $1: $2"
    ReadEnvStr $3 VANTREL_SETUP_COMMAND_LOG
    ${If} $3 != ""
        FileOpen $3 $3 a
        FileSeek $3 0 END
        FileWrite $3 "netsh $0 => $1$\r$\n"
        FileClose $3
    ${EndIf}
    Pop $3
    Pop $2
FunctionEnd
!macroend
!insertmacro RUN_LOGGED_FUNCTION ""
!insertmacro RUN_LOGGED_FUNCTION "un."

; FirewallRules VERB: adds ("add") or deletes ("delete") the inbound rule of
; each program that listens on port 33333.
!macro FIREWALL_RULES PREFIX VERB PROGRAM
    !if "${VERB}" == add
        StrCpy $0 'advfirewall firewall add rule name="${RULE_NAME}" dir=in action=allow program="$INSTDIR\${PROGRAM}" protocol=UDP localport=33333 profile=$Profiles'
    !else
        StrCpy $0 'advfirewall firewall delete rule name="${RULE_NAME}" dir=in program="$INSTDIR\${PROGRAM}" protocol=UDP localport=33333'
    !endif
    Call ${PREFIX}RunLogged
    ${If} $1 != 0
        StrCpy $R9 "$R9 ${PROGRAM}"
    ${EndIf}
!macroend
!macro FIREWALL_FUNCTION PREFIX VERB
Function ${PREFIX}FirewallRules
    StrCpy $R9 ""
    !insertmacro FIREWALL_RULES "${PREFIX}" ${VERB} Vantrel.exe
    !if /FileExists "${STAGE}/vantrel-cli.exe"
        !insertmacro FIREWALL_RULES "${PREFIX}" ${VERB} vantrel-cli.exe
    !endif
FunctionEnd
!macroend
!insertmacro FIREWALL_FUNCTION "" add
!insertmacro FIREWALL_FUNCTION "un." delete

; --- sections -----------------------------------------------------------------------

Section "-Vantrel" SecProgram
    SetOutPath "$INSTDIR"
    Call RefuseWhileRunning
    Call RemovePrevious
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayName "${APP_NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\Vantrel.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\Uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoModify 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoRepair 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" EstimatedSize $0

    ; Without an administrator's rights netsh cannot add the rule; Windows then
    ; asks on the first start instead.
    ${If} $Profiles == ""
        DetailPrint "No firewall rule: no network profile chosen."
    ${ElseIf} $MultiUser.Privileges != Admin
        DetailPrint "No firewall rule: adding one needs an administrator."
    ${Else}
        Call FirewallRules
        WriteRegStr SHCTX "${UNINSTALL_KEY}" FirewallProfiles "$Profiles"
        ${If} $R9 != ""
            MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rule for$R9 could not be added. Windows will ask whether Vantrel may receive on port 33333 when it first starts." /SD IDOK
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Start menu shortcut" SecStartMenu
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\Vantrel.exe" "" "$INSTDIR\Vantrel.exe" 0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
    SetOutPath "$INSTDIR"
    CreateShortcut "$DESKTOP\${APP_NAME}.lnk" "$INSTDIR\Vantrel.exe" "" "$INSTDIR\Vantrel.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecStartMenu} "Vantrel in the Start menu."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Vantrel on the desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
    Call un.RefuseWhileRunning
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" FirewallProfiles
    ${If} $0 != ""
        Call un.FirewallRules
    ${EndIf}
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    Delete "$DESKTOP\${APP_NAME}.lnk"
    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; --- install steps ------------------------------------------------------------------

; A running Vantrel.exe can be neither replaced nor deleted: Windows refuses
; to open it for writing.
!macro REFUSE_WHILE_RUNNING_FUNCTION PREFIX
Function ${PREFIX}RefuseWhileRunning
    ${IfNot} ${FileExists} "$INSTDIR\Vantrel.exe"
        Return
    ${EndIf}
    retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\Vantrel.exe" a
    ${If} ${Errors}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Vantrel is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
        SetErrorLevel 5
        Quit
    ${EndIf}
    FileClose $0
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING_FUNCTION ""
!insertmacro REFUSE_WHILE_RUNNING_FUNCTION "un."

; An installed Vantrel in this mode is removed by its own uninstaller first,
; so an upgrade leaves no file of the older version and one entry in
; "Apps & features".
Function RemovePrevious
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" InstallLocation
    ${If} $0 == ""
    ${OrIfNot} ${FileExists} "$0\Uninstall.exe"
        Return
    ${EndIf}
    ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" DisplayVersion
    DetailPrint "Removing Vantrel $1 from $0"
    ExecWait '"$0\Uninstall.exe" /S _?=$0' $1
    ${If} $1 != 0
        MessageBox MB_OK|MB_ICONSTOP "The installed Vantrel in $0 could not be removed (exit code $1)." /SD IDOK
        SetErrorLevel 4
        Quit
    ${EndIf}
    ; Run in place (_?=), the old uninstaller cannot delete itself.
    Delete "$0\Uninstall.exe"
    RMDir "$0"
FunctionEnd

; --- firewall choice ------------------------------------------------------------------

Function JoinProfiles
    StrCpy $Profiles ""
    ${If} $ProfilePrivate == 1
        StrCpy $Profiles "$Profiles,private"
    ${EndIf}
    ${If} $ProfileDomain == 1
        StrCpy $Profiles "$Profiles,domain"
    ${EndIf}
    ${If} $ProfilePublic == 1
        StrCpy $Profiles "$Profiles,public"
    ${EndIf}
    StrCpy $Profiles $Profiles "" 1
FunctionEnd

; ParseProfiles: the comma-separated list in $0 into the three choices; sets
; the error flag on a word that is no profile.
Function ParseProfiles
    StrCpy $ProfilePrivate 0
    StrCpy $ProfileDomain 0
    StrCpy $ProfilePublic 0
    ${If} $0 == none
        Return
    ${EndIf}
    StrCpy $1 0
    StrCpy $2 ""
    ${Do}
        StrCpy $3 $0 1 $1
        ${If} $3 == ","
        ${OrIf} $3 == ""
            ${If} $2 == private
                StrCpy $ProfilePrivate 1
            ${ElseIf} $2 == domain
                StrCpy $ProfileDomain 1
            ${ElseIf} $2 == public
                StrCpy $ProfilePublic 1
            ${Else}
                SetErrors
                Return
            ${EndIf}
            StrCpy $2 ""
        ${Else}
            StrCpy $2 "$2$3"
        ${EndIf}
        IntOp $1 $1 + 1
    ${LoopUntil} $3 == ""
FunctionEnd

Function FirewallPage
    ${If} $MultiUser.Privileges != Admin
        Abort
    ${EndIf}
    !insertmacro MUI_HEADER_TEXT "Windows Defender Firewall" "Where Vantrel may receive the board's commands"
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 36u "Vantrel listens on UDP port 33333 for the commands a board sends. The installer adds an inbound firewall rule that lets Vantrel receive there on the networks chosen below. Without it Windows asks on the first start, and on a network without the rule nothing arrives."
    Pop $0
    ${NSD_CreateCheckbox} 10u 44u -10u 12u "&Private networks (home, work)"
    Pop $FirewallBoxPrivate
    ${NSD_CreateCheckbox} 10u 60u -10u 12u "&Domain networks (a company's network)"
    Pop $FirewallBoxDomain
    ${NSD_CreateCheckbox} 10u 76u -10u 12u "P&ublic networks (cafés, airports: not recommended)"
    Pop $FirewallBoxPublic
    ${NSD_SetState} $FirewallBoxPrivate $ProfilePrivate
    ${NSD_SetState} $FirewallBoxDomain $ProfileDomain
    ${NSD_SetState} $FirewallBoxPublic $ProfilePublic
    nsDialogs::Show
FunctionEnd

Function FirewallPageLeave
    ${NSD_GetState} $FirewallBoxPrivate $ProfilePrivate
    ${NSD_GetState} $FirewallBoxDomain $ProfileDomain
    ${NSD_GetState} $FirewallBoxPublic $ProfilePublic
    Call JoinProfiles
FunctionEnd

; --- start ---------------------------------------------------------------------------

Function .onInit
    !insertmacro MULTIUSER_INIT
    ${GetParameters} $R0
    StrCpy $0 "${DEFAULT_PROFILES}"
    ClearErrors
    ${GetOptions} $R0 "/profiles=" $1
    ${IfNot} ${Errors}
        StrCpy $0 $1
    ${EndIf}
    ClearErrors
    Call ParseProfiles
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "/profiles= takes private, domain and public separated by commas, or none; not '$0'." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    Call JoinProfiles
    ClearErrors
    ${GetOptions} $R0 "/desktop" $0
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecDesktop}
    ${EndIf}
FunctionEnd

; The uninstaller serves the mode it was installed in: all users when the
; machine-wide entry names its folder.
Function un.onInit
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" InstallLocation
    ${If} $0 == $INSTDIR
        UserInfo::GetAccountType
        Pop $1
        ${If} $1 != Admin
            MessageBox MB_OK|MB_ICONSTOP "Vantrel was installed for all users; removing it needs an administrator." /SD IDOK
            SetErrorLevel 5
            Quit
        ${EndIf}
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd
