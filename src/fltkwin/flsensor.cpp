// Callbacks of the sensor panel: buffer sizes, clearing and drawing switches of one
// range device.
#include "flsensor.h"

#include "QvRangeDevice.h"
#include "ZrRangeBuffer.h"
#include "ZrRangeDevice.h"

namespace {

// The callback data is the sensor panel, whose sensorData holds the device; a panel without one
// yields null, and the callback then does nothing.
QvRangeDevice* device_of(void* d) {
  flsensor* panel = static_cast<flsensor*>(d);
  return panel ? static_cast<QvRangeDevice*>(panel->sensorData) : nullptr;
}

// The robot thread fills the buffers while the panel resizes them, so the resize
// happens under the device's own lock.
void resize_buffer(QvRangeDevice* dev, ZrRangeBuffer* buf, unsigned int size) {
  if (!dev || !buf) return;
  ZrRangeDevice* rd = dev->ourRangeDevice;
  // A device with no range device behind it is resized without locking.
  if (rd) rd->lockDevice();
  buf->setSize(size);
  if (rd) rd->unlockDevice();
}

void clear_buffer(QvRangeDevice* dev, ZrRangeBuffer* buf) {
  if (!dev || !buf) return;
  ZrRangeDevice* rd = dev->ourRangeDevice;
  if (rd) rd->lockDevice();
  unsigned int n = buf->getSize();
  // Clearing drops every reading by shrinking the buffer to zero and then restoring its earlier
  // size.
  buf->setSize(0);
  buf->setSize(n);
  if (rd) rd->unlockDevice();
}

unsigned int slider_size(Fl_Widget* w) {
  double v = static_cast<Fl_Value_Slider*>(w)->value();
  // Zero or negative slider values give 0 and fractions are cut, so 35.0 gives 35.
  return v > 0 ? static_cast<unsigned int>(v) : 0u;
}

}  // namespace

flsensor::~flsensor() = default;

void current_cb(Fl_Widget* w, void* d) {
  QvRangeDevice* dev = device_of(d);
  if (dev) resize_buffer(dev, dev->getCurrent(), slider_size(w));
}

void accum_cb(Fl_Widget* w, void* d) {
  QvRangeDevice* dev = device_of(d);
  if (dev) resize_buffer(dev, dev->getAccum(), slider_size(w));
}

void clear_current_cb(Fl_Widget*, void* d) {
  QvRangeDevice* dev = device_of(d);
  if (dev) clear_buffer(dev, dev->getCurrent());
}

void clear_accum_cb(Fl_Widget*, void* d) {
  QvRangeDevice* dev = device_of(d);
  if (dev) clear_buffer(dev, dev->getAccum());
}

void display_current_cb(Fl_Widget* w, void* d) {
  QvRangeDevice* dev = device_of(d);
  // A nonzero button value turns on the drawing of that buffer.
  if (dev) dev->curDraw = static_cast<Fl_Light_Button*>(w)->value() != 0;
}

void display_accum_cb(Fl_Widget* w, void* d) {
  QvRangeDevice* dev = device_of(d);
  if (dev) dev->accumDraw = static_cast<Fl_Light_Button*>(w)->value() != 0;
}
