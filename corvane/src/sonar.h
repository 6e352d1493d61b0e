// The sonar model: reading of one transducer among the walls of the current bucket.
#pragma once

extern float sonar_out_of_range;
extern float sonar_out_of_range2;
extern float sonar_good_reflection_angle;
extern float sonar_close_reflection_angle;
extern float sonar_max_reflection_angle;
extern float sonar_close_dist;
extern float sonar_specular_offset;
extern float sonar_jitter;
extern float beam_half_ang;
extern int beam_fan_num;

extern float range_conv_factor;  // RangeConvFactor, mm per range unit
extern int current_sonar_num;    // the sonar reported last (advanced by the status packet)

// Reading of sonar n in mm (n outside the mount table reads out of range).
float sonar_values(int n);
float add_sonar_jitter(float range, float echo);
// sonar_values(current_sonar_num) in range units.
int current_sonar_value();
