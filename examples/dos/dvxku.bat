@ECHO OFF
REM DVXKU.BAT: schreibt DVXKU.IMP und sagt, wie der Lauf ausging.
REM Die Ausgabe geht in DVXKU.LOG, daher wartet DVXKU nie auf eine Taste.
REM Laufwerk und Verzeichnis der Mailbox stehen in den beiden Zeilen
REM nach diesen; bitte anpassen. DVXKU.COM liegt dort oder im PATH.
C:
CD \DRAVIX
DVXKU > DVXKU.LOG
IF ERRORLEVEL 62 GOTO FEHLER
IF ERRORLEVEL 61 GOTO VOLL
IF ERRORLEVEL 54 GOTO FEHLER
IF ERRORLEVEL 53 GOTO KEININIT
IF ERRORLEVEL 3 GOTO FEHLER
IF ERRORLEVEL 1 GOTO NICHT
ECHO DVXKU.IMP ist vollständig.
GOTO ENDE
:VOLL
ECHO Datenträger voll: DVXKU.IMP ist unvollständig.
GOTO ENDE
:KEININIT
ECHO INIT.DVX fehlt: falsches Verzeichnis?
GOTO ENDE
:NICHT
ECHO DVXKU lief nicht (DOS-Version, Rechner oder Aufruf).
TYPE DVXKU.LOG
GOTO ENDE
:FEHLER
ECHO DVXKU meldet einen Fehler:
TYPE DVXKU.LOG
:ENDE
