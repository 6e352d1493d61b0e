// The robot's description from its parameter file: conversion factors, radius, sonar
// layout, laser settings. The defaults are the simulator's.
#pragma once

#include <string>

class ZrRobotParams {
 public:
  static const int MAX_SONARS = 24;

  ZrRobotParams();
  // Reads a parameter file (key and value lines, ";" comments). Only regular files are
  // read. Unreadable values are ignored; values that would divide by zero and counts
  // out of bounds are refused with a message and the old value kept. False when the
  // file cannot be read.
  bool load(const std::string &path);
  // The file for a robot subclass: <dir>/params/<subclass>.p, dir from Tolvex
  // directory; empty when there is no directory or the name is not a plain file name.
  static std::string fileForSubclass(const std::string &subclass);

  double distConvFactor;
  double angleConvFactor;
  double velConvFactor;
  double diffConvFactor;
  double rangeConvFactor;
  double robotRadius;
  int sonarNum;
  // Sonar mounting rows: x, y (mm, robot frame) and direction (degrees).
  double sonarX[MAX_SONARS];
  double sonarY[MAX_SONARS];
  double sonarTh[MAX_SONARS];
  double lrfStartAngle;
  double lrfEndAngle;
  double lrfIncAngle;
  double lrfMaxRange;
  double lrfRobotX;
  double lrfRobotY;
  double maxVelocity;
  double maxRVelocity;
  bool hasLaserAngles;
};
