@echo off
if exist rkrestor.bat del rkrestor.bat
rkmain %1
if exist rkrestor.bat rkrestor.bat
