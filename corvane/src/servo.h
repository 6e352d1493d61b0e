// The servo: turns motion commands into velocities, one 0.1 s step at a time.
#pragma once

struct servo_robot {
  int tr_state;     // 0 idle, 1 position, 2 velocity
  float tr_pos;     // position: distance, mm; velocity: target, mm/s
  float tr_accum;   // distance travelled since the command, mm
  int rot_state;    // 0 idle, 1 position, 2 velocity
  float rot_pos;    // position: angle, rad; velocity: target, rad/s
  float rot_accum;  // angle turned since the command, rad
};

extern servo_robot errservo;
// Heading target of the last heading command, rad; negative means none.
// Written by the heading commands, cleared by every rotational reset.
extern float head_control;

void c_move(float d);
void c_trvel(float v);
void c_rotate(float a);
void c_rotate_deg(float a);
void c_rotvel(float w);
void c_rotvel_deg(float w);

void reset_servo_trans();
void reset_servo_rot();

void servo();
void servo_trans();
void servo_rot();
