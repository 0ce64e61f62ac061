; The pmeter installer: per user, without administrator rights, into the user's own programs
; folder, with Start menu entries for the window and an uninstaller.
; makensis -DVERSION=0.1.0 -DSTAGE=<folder with the programs> -DOUTFILE=<setup.exe> pmeter.nsi
; A 64-bit installer for 64-bit programs (and one that wine without 32-bit support runs).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

Name "pmeter ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\pmeter"
InstallDirRegKey HKCU "Software\pmeter" "InstallDir"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pmeter"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "pmeter"
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\pmeter"
    CreateShortCut "$SMPROGRAMS\pmeter\pmeter.lnk" "$INSTDIR\pmeter.exe"
    CreateShortCut "$SMPROGRAMS\pmeter\Uninstall pmeter.lnk" "$INSTDIR\uninstall.exe"
    WriteRegStr HKCU "Software\pmeter" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "pmeter"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pmeter.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\pmeter\pmeter.lnk"
    Delete "$SMPROGRAMS\pmeter\Uninstall pmeter.lnk"
    RMDir "$SMPROGRAMS\pmeter"
    ; The settings file (%APPDATA%\pmeter) is the user's and stays.
    RMDir /r "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\pmeter"
SectionEnd
