; QUELARA's Windows installer, built with NSIS 3 by scripts/build-windows:
;
;   makensis -DVERSION=1.2.3 -DFILE_VERSION=1.2.3.0 -DDIST=<folder> -DICON=<file.ico>
;            -DWELCOME_BITMAP=<164 x 314 .bmp> -DROOT=<source tree> -DOUTFILE=<setup.exe> QUELARA.nsi
;
; DIST holds the Windows build: QUELARA.exe, the QUELARA.vst3 bundle and,
; when it was built, quelara-render.exe. ROOT gives LICENSE and COPYING.
;
; What it installs, for all users (administrator rights):
;   $PROGRAMFILES64\Ostrel Audio\QUELARA    QUELARA.exe, quelara-render.exe,
;                                           LICENSE.txt, COPYING.txt, Uninstall.exe
;   $COMMONFILES64\VST3\QUELARA.vst3        the VST3 bundle, where hosts look
;   Start menu                              QUELARA shortcut
;   HKLM ...\Uninstall\QUELARA              the entry in the list of installed programs
;
; Command line, besides the standard /S (silent) and /D=<folder> (last, no
; quotes): /COMPONENTS=app,vst3,render installs only the components listed.
; The uninstaller takes /S. It removes what the installer puts in place and
; never touches the user's presets or the application's settings file.

!macro REQUIRE_DEFINE name
    !ifndef ${name}
        !error "define ${name} on makensis's command line (see the head of this file)"
    !endif
!macroend
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE FILE_VERSION
!insertmacro REQUIRE_DEFINE DIST
!insertmacro REQUIRE_DEFINE ICON
!insertmacro REQUIRE_DEFINE WELCOME_BITMAP
!insertmacro REQUIRE_DEFINE ROOT
!insertmacro REQUIRE_DEFINE OUTFILE

Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; A file that cannot be replaced (a running QUELARA.exe, a host holding the
; plug-in) stops the installation instead of being skipped.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT "QUELARA"
!define COMPANY "Ostrel Audio"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define VST3_BUNDLE "$COMMONFILES64\VST3\${PRODUCT}.vst3"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${COMPANY}\${PRODUCT}"
; Installing again (the same or another version) goes to the folder of the
; installation it replaces.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${COMPANY}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "${COMPANY}, GNU General Public License 3 or later"

; --- Pages -------------------------------------------------------------------

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME

; The GPL asks nothing of the user to install: Next instead of "I Agree".
!define MUI_LICENSEPAGE_TEXT_TOP "${PRODUCT} is free software."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Using ${PRODUCT} needs no agreement; the licence sets the terms for copying, changing and passing it on. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${ROOT}/LICENSE"

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE ComponentsLeave
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install the ${PRODUCT} application, the command-line renderer and the uninstaller in the following folder. The VST3 plug-in goes to $COMMONFILES64\VST3, where every host looks for it."
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

; No "Run QUELARA" box: the installer runs elevated, and the application
; would run elevated too, possibly as another user with that user's settings.
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- Sections ----------------------------------------------------------------

Section "-Licence"
    SetOutPath "$INSTDIR"
    File "/oname=LICENSE.txt" "${ROOT}/LICENSE"
    File "/oname=COPYING.txt" "${ROOT}/COPYING"
SectionEnd

Section "Standalone application" SecApp
    SetOutPath "$INSTDIR"
    File "${DIST}/QUELARA.exe"
    CreateShortCut "${SHORTCUT}" "$INSTDIR\QUELARA.exe" "" "$INSTDIR\QUELARA.exe" 0 SW_SHOWNORMAL "" \
        "Multiband mastering dynamics"
SectionEnd

Section "VST3 plug-in" SecVst3
    ; The bundle is replaced as a whole, so no file of an older version stays
    ; inside it.
    RMDir /r "${VST3_BUNDLE}"
    SetOutPath "${VST3_BUNDLE}"
    File /r "${DIST}/QUELARA.vst3/*"
SectionEnd

!if /FileExists "${DIST}/quelara-render.exe"
Section "Command-line renderer" SecRender
    SetOutPath "$INSTDIR"
    File "${DIST}/quelara-render.exe"
SectionEnd
!endif

Section "-Uninstaller"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    ; The uninstaller carries the icon and is there whichever components were
    ; chosen.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER},0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; The size of what is in place now, in KiB: the program folder and the
    ; bundle (also one kept from an earlier installation, which the
    ; uninstaller removes as well).
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${If} ${FileExists} "${VST3_BUNDLE}\*.*"
        ${GetSize} "${VST3_BUNDLE}" "/S=0K" $3 $1 $2
        IntOp $0 $0 + $3
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecApp} "The ${PRODUCT} application, with its own audio settings, and a Start menu shortcut."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecVst3} "The VST3 plug-in, for hosts and audio workstations."
!ifdef SecRender
    !insertmacro MUI_DESCRIPTION_TEXT ${SecRender} "quelara-render.exe, which processes audio files from the command line."
!endif
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; --- Installer functions -----------------------------------------------------

!macro REQUIRE_ADMIN
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        MessageBox MB_ICONSTOP|MB_OK "Administrator rights are needed to install or remove ${PRODUCT}, because it goes to the Program Files folders." /SD IDOK
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
    ${EndIf}
!macroend

Function .onInit
    SetShellVarContext all
    SetRegView 64
    !insertmacro REQUIRE_ADMIN

    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/COMPONENTS=" $R1
    ${IfNot} ${Errors}
        Push $R1
        Call SelectListedComponents
    ${EndIf}
FunctionEnd

; Selects exactly the components named in the comma-separated list on the
; stack; an unknown name or an empty list stops the installer (exit code 2).
Function SelectListedComponents
    Exch $R0
    Push $R1
    Push $R2
    Push $R3

    !insertmacro UnselectSection ${SecApp}
    !insertmacro UnselectSection ${SecVst3}
!ifdef SecRender
    !insertmacro UnselectSection ${SecRender}
!endif

    StrCpy $R1 ""
    StrCpy $R3 0
    ${Do}
        StrCpy $R2 $R0 1
        StrCpy $R0 $R0 "" 1
        ${If} $R2 == ","
        ${OrIf} $R2 == ""
            ${If} $R1 == "app"
                !insertmacro SelectSection ${SecApp}
                IntOp $R3 $R3 + 1
            ${ElseIf} $R1 == "vst3"
                !insertmacro SelectSection ${SecVst3}
                IntOp $R3 $R3 + 1
!ifdef SecRender
            ${ElseIf} $R1 == "render"
                !insertmacro SelectSection ${SecRender}
                IntOp $R3 $R3 + 1
!endif
            ${ElseIf} $R1 != ""
                MessageBox MB_ICONSTOP|MB_OK "Unknown component $\"$R1$\" in /COMPONENTS= (the components are app, vst3, render)." /SD IDOK
                SetErrorLevel 2
                Quit
            ${EndIf}
            StrCpy $R1 ""
        ${Else}
            StrCpy $R1 "$R1$R2"
        ${EndIf}
    ${LoopUntil} $R2 == ""

    ${If} $R3 == 0
        MessageBox MB_ICONSTOP|MB_OK "/COMPONENTS= names no component (the components are app, vst3, render)." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}

    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd

Function ComponentsLeave
    ${IfNot} ${SectionIsSelected} ${SecApp}
    ${AndIfNot} ${SectionIsSelected} ${SecVst3}
!ifdef SecRender
    ${AndIfNot} ${SectionIsSelected} ${SecRender}
!endif
        MessageBox MB_ICONEXCLAMATION|MB_OK "Choose at least one component to install."
        Abort
    ${EndIf}
FunctionEnd

; --- Uninstaller -------------------------------------------------------------

Function un.onInit
    SetShellVarContext all
    SetRegView 64
    !insertmacro REQUIRE_ADMIN
FunctionEnd

; Removes the files the installer puts in place, by name, and the folders it
; made when they are left empty. The user's presets (Documents\Ostrel
; Audio\QUELARA Presets) and the application's settings file (in the user's
; application data) are the user's, and stay.
Section "Uninstall"
    Delete "$INSTDIR\QUELARA.exe"
    Delete "$INSTDIR\quelara-render.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\COPYING.txt"
    Delete "${SHORTCUT}"
    RMDir /r "${VST3_BUNDLE}"
    RMDir "$COMMONFILES64\VST3"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"

    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\${COMPANY}"
SectionEnd
