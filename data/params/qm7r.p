; The default simulated robot: a round two-wheel base with a ring of 16 sonars and a
; laser range finder on its centre. These are the simulator's built-in values.
Class dravik
Subclass tz5w
Name corvane
; conversion factors of the robot packets
VelConvFactor 1.0
AngleConvFactor 0.001534
DistConvFactor 0.785
DiffConvFactor 0.003333
RangeConvFactor 0.268
Vel2Divisor 4
AbsPacket 0
; size, limits and noise
RobotRadius 250
MaxVelocity 2000
MaxRVelocity 100
Holonomic 1
EncodeJitter 0.01
AngleJitter 0.02
AngleDrift 0.003
; laser: 181 beams from 90 down to -90 degrees
lrfStartAngle 90
lrfEndAngle -90
lrfIncAngle -1
lrfJitter 50
lrfRobotX 0
lrfRobotY 0
lrfMinRange 100
lrfMaxRange 8000
; sonar ring: SonarUnit number x y heading (mm, mm, degrees)
SonarNum 16
SonarUnit 0 115 130 90
SonarUnit 1 155 115 50
SonarUnit 2 190 80 30
SonarUnit 3 210 25 10
SonarUnit 4 210 -25 -10
SonarUnit 5 190 -80 -30
SonarUnit 6 155 -115 -50
SonarUnit 7 115 -130 -90
SonarUnit 8 -115 -130 -90
SonarUnit 9 -155 -115 -130
SonarUnit 10 -190 -80 -150
SonarUnit 11 -210 -25 -170
SonarUnit 12 -210 25 170
SonarUnit 13 -190 80 150
SonarUnit 14 -155 115 130
SonarUnit 15 -115 130 90
