@ECHO OFF
REM DVXKU-RUN.BAT: writes the mailbox's import file and says how the run went.
REM   DVXKU-RUN.BAT [MAILBOX-FOLDER]     (default: the folder it lies in)
REM It runs the dvxku.exe that lies beside it (both zips name their program
REM dvxku.exe, the 64-bit and the 32-bit one). The console
REM goes to dvxku.log in the mailbox folder, a failure's line to dvxku.err;
REM it ends with dvxku's status, which the Task Scheduler shows as the last
REM run result. Every night at 03:15, one line in a console:
REM   schtasks /Create /TN dvxku /SC DAILY /ST 03:15 /TR C:\DRAVIX\DVXKU-RUN.BAT
REM and with /RU SYSTEM (in an administrator's console) also while nobody
REM is logged on; README.TXT has the quoting for a path with blanks.
SETLOCAL
SET DVXKU=%~dp0dvxku.exe
SET MAILBOX=%~1
IF "%MAILBOX%"=="" SET MAILBOX=%~dp0
IF NOT EXIST "%MAILBOX%\*" GOTO NOFOLDER
CD /D "%MAILBOX%"
"%DVXKU%" > dvxku.log 2> dvxku.err
SET STATUS=%ERRORLEVEL%
IF %STATUS%==0 GOTO COMPLETE
IF %STATUS%==53 GOTO NOINIT
IF %STATUS%==61 GOTO FULL
ECHO dvxku failed with status %STATUS%:
GOTO FAILED
:NOINIT
ECHO init.dvx is missing: is this the mailbox's folder?
GOTO FAILED
:FULL
ECHO The disk is full: dvxku.imp is incomplete.
:FAILED
TYPE dvxku.err
EXIT /B %STATUS%
:NOFOLDER
ECHO There is no folder %MAILBOX%.
EXIT /B 1
:COMPLETE
ECHO dvxku.imp is complete.
EXIT /B 0
