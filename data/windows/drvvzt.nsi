; The Windows installer of drvvzt (NSIS 3), made by scripts/package-windows.sh,
; which gives these defines:
;   VERSION          the four-part version, "1.0.0.1"
;   OUT_FILE         the installer to write, drvvzt-<VERSION>-setup.exe
;   PROGRAMS_DIR     the programs: drvvzt.exe (the window, which runs the
;                    service too), drvvzt-console.exe, drvvzt-setup.exe and
;                    the tools
;   MANUAL_DIR       the manual in HTML (index.html and a page per program)
;   DATA_DIR         data/windows of the sources (drvvzt.ini.example)
;
; One station line per run: its name, its data directory
; %ProgramData%\drvvzt\<line> (made and restricted by drvvzt-setup; an example
; drvvzt.ini put there only when there is none), the operator's account or
; group, and how the driver runs:
;   session  drvvzt.exe, the window, is the driver: started at log-on when
;            autostart is chosen, and from the Start menu;
;   service  the service drvvzt-<line> is the driver (started automatically,
;            restarted after a failure); the window at log-on, when autostart
;            is chosen, and from the Start menu is its viewer.
; A line never has both drivers: a switch to session removes its service, a
; switch to service keeps the log-on entry only as a viewer's. The lines are
; remembered in HKLM\Software\drvvzt\Lines\<line>, so that a later run adds
; or changes one and the uninstaller finds them all.
;
; Silent: drvvzt-<version>-setup.exe /S /LINE=line1 /MODE=service|session
;         /OPERATOR=name /AUTOSTART=1|0
;
; The uninstaller removes every line's service and log-on entry, the Start
; menu, the programs and the registry keys, and NEVER anything under
; %ProgramData%\drvvzt: spool files hold events not yet delivered. Where it
; left them it says in a message box, in its details and in
; %ProgramData%\drvvzt\uninstall.log.

; A 64-bit installer: it runs where the programs do (a Wine prefix without
; 32-bit support among them), and sees the 64-bit registry and Program Files.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include x64.nsh

!define PRODUCT "drvvzt"
!define PUBLISHER "drvvzt developers"
!define PRODUCT_KEY "Software\drvvzt"
!define LINES_KEY "Software\drvvzt\Lines"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\drvvzt"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SERVICE_ACCOUNT "NT AUTHORITY\LocalService"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\drvvzt"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} station protocol driver setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var Line
Var Mode
Var Operator
Var Autostart
Var LineDataDir
Var LineField
Var OperatorField
Var SessionRadio
Var ServiceRadio
Var AutostartBox

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
Page custom LinePageShow LinePageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString LinePageTitle ${LANG_ENGLISH} "Station line"
LangString LinePageTitle ${LANG_RUSSIAN} "Линия станции"
LangString LinePageText ${LANG_ENGLISH} "One station line per run; run the installer again to add or change another."
LangString LinePageText ${LANG_RUSSIAN} "Одна линия станции за запуск; запустите установку ещё раз, чтобы добавить или изменить другую."
LangString LineLabel ${LANG_ENGLISH} "Line name (letters, digits, - and _); data in %ProgramData%\drvvzt\<line>:"
LangString LineLabel ${LANG_RUSSIAN} "Имя линии (буквы, цифры, - и _); данные в %ProgramData%\drvvzt\<линия>:"
LangString OperatorLabel ${LANG_ENGLISH} "Operator's account or group (may use the line's data):"
LangString OperatorLabel ${LANG_RUSSIAN} "Учётная запись или группа оператора (доступ к данным линии):"
LangString SessionLabel ${LANG_ENGLISH} "Session: the window is the driver, while the operator is logged on"
LangString SessionLabel ${LANG_RUSSIAN} "Сеанс: драйвер работает в окне, пока оператор в системе"
LangString ServiceLabel ${LANG_ENGLISH} "Service: the driver runs as a Windows service; the window views it"
LangString ServiceLabel ${LANG_RUSSIAN} "Служба: драйвер работает как служба Windows; окно показывает её работу"
LangString AutostartLabel ${LANG_ENGLISH} "Open the window when a user logs on"
LangString AutostartLabel ${LANG_RUSSIAN} "Открывать окно при входе пользователя в систему"
LangString BadLine ${LANG_ENGLISH} "The line name must be 1 to 40 letters, digits, - or _."
LangString BadLine ${LANG_RUSSIAN} "Имя линии: от 1 до 40 латинских букв, цифр, - или _."
LangString BadMode ${LANG_ENGLISH} "/MODE must be session or service."
LangString BadMode ${LANG_RUSSIAN} "/MODE: session или service."
LangString NoOperator ${LANG_ENGLISH} "The operator's account or group is needed."
LangString NoOperator ${LANG_RUSSIAN} "Нужна учётная запись или группа оператора."
LangString SetupFailed ${LANG_ENGLISH} "drvvzt-setup failed (exit status"
LangString SetupFailed ${LANG_RUSSIAN} "drvvzt-setup завершился с ошибкой (код"
LangString WindowOf ${LANG_ENGLISH} "drvvzt, line"
LangString WindowOf ${LANG_RUSSIAN} "drvvzt, линия"
LangString ManualName ${LANG_ENGLISH} "drvvzt manual"
LangString ManualName ${LANG_RUSSIAN} "Руководство drvvzt"
; Also written, in English, to %ProgramData%\drvvzt\uninstall.log.
LangString DataKept ${LANG_ENGLISH} "The lines' data (spool files of undelivered events, rescue\, drvvzt.ini, logs) were left in"
LangString DataKept ${LANG_RUSSIAN} "Данные линий (файлы неотправленных событий, rescue\, drvvzt.ini, журналы) оставлены в"

; --- the choices ---------------------------------------------------------------

; $R0: the line name; $R1 on return: 1 when it is 1 to 40 letters, digits, - or _.
Function CheckLineName
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R1 0
  StrLen $R2 $R0
  ${If} $R2 < 1
  ${OrIf} $R2 > 40
    Goto done
  ${EndIf}
  StrCpy $R3 0
  ${Do}
    ${If} $R3 >= $R2
      StrCpy $R1 1
      ${Break}
    ${EndIf}
    StrCpy $R4 $R0 1 $R3
    ; StrCmp is case-insensitive: a-z covers A-Z.
    StrCpy $R5 "abcdefghijklmnopqrstuvwxyz0123456789-_"
    Push $R6
    StrCpy $R6 0
    ${Do}
      StrCpy $R7 $R5 1 $R6
      ${If} $R7 == ""
        ${Break}
      ${EndIf}
      ${If} $R7 == $R4
        ${Break}
      ${EndIf}
      IntOp $R6 $R6 + 1
    ${Loop}
    Pop $R6
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
done:
  Pop $R4
  Pop $R3
  Pop $R2
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "drvvzt needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ; Defaults: the first line, a session driver with the window at log-on,
  ; the installing user as the operator.
  StrCpy $Line "line1"
  StrCpy $Mode "session"
  StrCpy $Autostart "1"
  ReadEnvStr $Operator "USERNAME"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LINE=" $1
  ${IfNot} ${Errors}
    StrCpy $Line $1
  ${EndIf}
  ; A line installed before keeps its choices unless they are given again.
  ReadRegStr $1 HKLM "${LINES_KEY}\$Line" "Mode"
  ${If} $1 != ""
    StrCpy $Mode $1
    ReadRegStr $Operator HKLM "${LINES_KEY}\$Line" "Operator"
    ReadRegStr $Autostart HKLM "${LINES_KEY}\$Line" "Autostart"
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/MODE=" $1
  ${IfNot} ${Errors}
    StrCpy $Mode $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/OPERATOR=" $1
  ${IfNot} ${Errors}
    StrCpy $Operator $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    StrCpy $Autostart $1
  ${EndIf}

  ${If} ${Silent}
    Call CheckChoices
  ${EndIf}
FunctionEnd

; Refuses choices that cannot work (a silent install ends with status 2).
Function CheckChoices
  StrCpy $R0 $Line
  Call CheckLineName
  ${If} $R1 != 1
    MessageBox MB_OK|MB_ICONSTOP "$(BadLine)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${If} $Mode != "session"
  ${AndIf} $Mode != "service"
    MessageBox MB_OK|MB_ICONSTOP "$(BadMode)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${If} $Operator == ""
    MessageBox MB_OK|MB_ICONSTOP "$(NoOperator)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${If} $Autostart != "0"
    StrCpy $Autostart "1"
  ${EndIf}
FunctionEnd

Function LinePageShow
  !insertmacro MUI_HEADER_TEXT "$(LinePageTitle)" "$(LinePageText)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "$(LineLabel)"
  Pop $0
  ${NSD_CreateText} 0 13u 100% 12u "$Line"
  Pop $LineField
  ${NSD_CreateLabel} 0 32u 100% 12u "$(OperatorLabel)"
  Pop $0
  ${NSD_CreateText} 0 45u 100% 12u "$Operator"
  Pop $OperatorField
  ${NSD_CreateRadioButton} 0 66u 100% 12u "$(SessionLabel)"
  Pop $SessionRadio
  ${NSD_CreateRadioButton} 0 80u 100% 12u "$(ServiceLabel)"
  Pop $ServiceRadio
  ${If} $Mode == "service"
    ${NSD_Check} $ServiceRadio
  ${Else}
    ${NSD_Check} $SessionRadio
  ${EndIf}
  ${NSD_CreateCheckBox} 0 100u 100% 12u "$(AutostartLabel)"
  Pop $AutostartBox
  ${If} $Autostart == "1"
    ${NSD_Check} $AutostartBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function LinePageLeave
  ${NSD_GetText} $LineField $Line
  ${NSD_GetText} $OperatorField $Operator
  ${NSD_GetState} $ServiceRadio $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Mode "service"
  ${Else}
    StrCpy $Mode "session"
  ${EndIf}
  ${NSD_GetState} $AutostartBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Autostart "1"
  ${Else}
    StrCpy $Autostart "0"
  ${EndIf}
  StrCpy $R0 $Line
  Call CheckLineName
  ${If} $R1 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(BadLine)"
    Abort
  ${EndIf}
  ${If} $Operator == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(NoOperator)"
    Abort
  ${EndIf}
FunctionEnd

; --- running drvvzt-setup ----------------------------------------------------------

; Runs drvvzt-setup with the arguments on the stack; its output goes to the
; details (and the log). Leaves its exit status on the stack.
; The installer runs its own copy (in $PLUGINSDIR, there before anything is
; installed), the uninstaller the installed one.
!macro RunSetup arguments
  DetailPrint `drvvzt-setup ${arguments}`
  ${If} ${FileExists} "$PLUGINSDIR\drvvzt-setup.exe"
    nsExec::ExecToLog '"$PLUGINSDIR\drvvzt-setup.exe" ${arguments}'
  ${Else}
    nsExec::ExecToLog '"$INSTDIR\drvvzt-setup.exe" ${arguments}'
  ${EndIf}
!macroend

; The same; any status but 0 stops the install with a message.
!macro RunSetupOrAbort arguments
  !insertmacro RunSetup `${arguments}`
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP `$(SetupFailed) $0): drvvzt-setup ${arguments}` /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
!macroend

; --- install ---------------------------------------------------------------------

Section "drvvzt" SecMain
  StrCpy $LineDataDir "$APPDATA\drvvzt\$Line"
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${PROGRAMS_DIR}\drvvzt-setup.exe"

  ; The line's data directory, open to the operator and the service's
  ; account only; an operator that names no account stops the install
  ; before anything is copied.
  ${If} $Mode == "service"
    !insertmacro RunSetupOrAbort 'data-dir "$LineDataDir" --operator "$Operator" --service-account "${SERVICE_ACCOUNT}"'
  ${Else}
    !insertmacro RunSetupOrAbort 'data-dir "$LineDataDir" --operator "$Operator" --service-account none'
  ${EndIf}

  ; The services of the lines installed before hold the programs open: they
  ; stop for the copy and start again after it.
  SetOutPath "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\drvvzt-setup.exe"
    StrCpy $1 0
    ${Do}
      EnumRegKey $2 HKLM "${LINES_KEY}" $1
      ${If} $2 == ""
        ${Break}
      ${EndIf}
      ReadRegStr $3 HKLM "${LINES_KEY}\$2" "Mode"
      ${If} $3 == "service"
        !insertmacro RunSetup 'service-stop "$2"'
        Pop $0
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}

  File "${PROGRAMS_DIR}\drvvzt.exe"
  File "${PROGRAMS_DIR}\drvvzt-console.exe"
  File "${PROGRAMS_DIR}\drvvzt-setup.exe"
  File "${PROGRAMS_DIR}\drvvzt-status.exe"
  File "${PROGRAMS_DIR}\message_server_emulator.exe"
  File "${PROGRAMS_DIR}\raw_log_decoder.exe"
  File "${PROGRAMS_DIR}\spool_inspector.exe"
  File "${DATA_DIR}\drvvzt.ini.example"
  SetOutPath "$INSTDIR\manual"
  File "${MANUAL_DIR}\*.html"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Written at once, so that whatever follows, what was copied can be removed.
  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\drvvzt.exe,0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The other lines' services run again before anything of this line can
  ; stop the install: their stations are not to wait for this one.
  StrCpy $1 0
  ${Do}
    EnumRegKey $2 HKLM "${LINES_KEY}" $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $3 HKLM "${LINES_KEY}\$2" "Mode"
    ${If} $3 == "service"
    ${AndIf} $2 != $Line
      !insertmacro RunSetup 'service-start "$2"'
      Pop $0
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}

  ${IfNot} ${FileExists} "$LineDataDir\drvvzt.ini"
    CopyFiles /SILENT "$INSTDIR\drvvzt.ini.example" "$LineDataDir\drvvzt.ini"
  ${EndIf}

  ; One driver per line.
  ${If} $Mode == "service"
    !insertmacro RunSetupOrAbort 'service-install "$Line" "$LineDataDir" --account "${SERVICE_ACCOUNT}" --program "$INSTDIR\drvvzt.exe" --start'
  ${Else}
    ; Status 3: the line had no service.
    !insertmacro RunSetup 'service-remove "$Line"'
    Pop $0
    ${If} $0 != 0
    ${AndIf} $0 != 3
      MessageBox MB_OK|MB_ICONSTOP "$(SetupFailed) $0): drvvzt-setup service-remove $Line" /SD IDOK
      SetErrorLevel 1
      Abort
    ${EndIf}
  ${EndIf}
  ${If} $Autostart == "1"
    WriteRegStr HKLM "${RUN_KEY}" "drvvzt-$Line" '"$INSTDIR\drvvzt.exe" --dir "$LineDataDir"'
  ${Else}
    DeleteRegValue HKLM "${RUN_KEY}" "drvvzt-$Line"
  ${EndIf}

  CreateDirectory "$SMPROGRAMS\drvvzt"
  CreateShortCut "$SMPROGRAMS\drvvzt\$(WindowOf) $Line.lnk" "$INSTDIR\drvvzt.exe" '--dir "$LineDataDir"' "$INSTDIR\drvvzt.exe" 0
  CreateShortCut "$SMPROGRAMS\drvvzt\$(ManualName).lnk" "$INSTDIR\manual\index.html"

  WriteRegStr HKLM "${LINES_KEY}\$Line" "DataDir" "$LineDataDir"
  WriteRegStr HKLM "${LINES_KEY}\$Line" "Mode" "$Mode"
  WriteRegStr HKLM "${LINES_KEY}\$Line" "Operator" "$Operator"
  WriteRegStr HKLM "${LINES_KEY}\$Line" "Autostart" "$Autostart"
SectionEnd

; --- uninstall -------------------------------------------------------------------

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  StrCpy $4 ""  ; the lines and their data directories, for the log
  ; Every line: its service stopped and removed (the driver writes what it
  ; holds to spool files first), its log-on entry removed. Its data stays.
  StrCpy $1 0
  ${Do}
    EnumRegKey $2 HKLM "${LINES_KEY}" $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ReadRegStr $3 HKLM "${LINES_KEY}\$2" "Mode"
    ${If} $3 == "service"
      !insertmacro RunSetup 'service-remove "$2"'
      Pop $0
      ${If} $0 != 0
      ${AndIf} $0 != 3
        DetailPrint "drvvzt-setup service-remove $2: exit status $0"
      ${EndIf}
    ${EndIf}
    DeleteRegValue HKLM "${RUN_KEY}" "drvvzt-$2"
    ReadRegStr $3 HKLM "${LINES_KEY}\$2" "DataDir"
    DetailPrint "$(DataKept): $2 $3"
    StrCpy $4 "$4 $2 ($3)"
    IntOp $1 $1 + 1
  ${Loop}

  Delete "$SMPROGRAMS\drvvzt\*.lnk"
  RMDir "$SMPROGRAMS\drvvzt"
  Delete "$INSTDIR\drvvzt.exe"
  Delete "$INSTDIR\drvvzt-console.exe"
  Delete "$INSTDIR\drvvzt-setup.exe"
  Delete "$INSTDIR\drvvzt-status.exe"
  Delete "$INSTDIR\message_server_emulator.exe"
  Delete "$INSTDIR\raw_log_decoder.exe"
  Delete "$INSTDIR\spool_inspector.exe"
  Delete "$INSTDIR\drvvzt.ini.example"
  Delete "$INSTDIR\manual\*.html"
  RMDir "$INSTDIR\manual"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"

  ; Nothing below %ProgramData%\drvvzt is ever removed: an undelivered event
  ; outlives the program.
  DetailPrint "$(DataKept) $APPDATA\drvvzt"
  ; NSIS keeps no log of its own: the note goes beside the data it is about,
  ; where a silent uninstall's operator finds it.
  ${GetTime} "" "L" $5 $6 $7 $8 $9 $R0 $R1
  CreateDirectory "$APPDATA\drvvzt"
  ClearErrors
  FileOpen $0 "$APPDATA\drvvzt\uninstall.log" a
  ${IfNot} ${Errors}
    FileSeek $0 0 END
    FileWrite $0 "$7-$6-$5 $9:$R0:$R1 drvvzt ${VERSION} uninstalled; the data of the lines were left in $APPDATA\drvvzt:$4$\r$\n"
    FileClose $0
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_OK|MB_ICONINFORMATION "$(DataKept) $APPDATA\drvvzt"
  ${EndIf}
  ; Last, so that the folder gone means the uninstall is over.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
