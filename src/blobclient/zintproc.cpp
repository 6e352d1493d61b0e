#include "zintproc.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "QvKestrin.h"
#include "QvWin.h"

VelmoraZINTClient* comm = nullptr;
QvZintProcess* myproc = nullptr;
blob_str ZINTBlob[32][10];
int qvZintConnectFlag = 0;
int qvBlob = 0;
const char* address = "5001";
float focalLength = 175.0f;
float objectWidth = 160.0f;
int imageWidth = 160;
int imageHeight = 120;

namespace {

const int kTableChannels = 32;
const int kTableRecords = 10;

// The task rewrites table records while the window draws the first one.
std::mutex tableLock;

// Script variables are plain fields that the interpreter writes from its own thread.
template <class T>
T readShared(T& v) {
  T out;
  __atomic_load(&v, &out, __ATOMIC_RELAXED);
  return out;
}

void Start(const char* name) { myproc = new QvZintProcess(name); }

}  // namespace

QvZintProcess::QvZintProcess(const char* name) : QvUTask(name, 10), QvArtifact() {}

void QvZintProcess::process() {
  int flag = readShared(qvZintConnectFlag);
  switch (processState) {
    case 0:
    case 2:
      if (!flag) break;
      if (comm->openPort(address, nullptr)) {
        comm->requestPacket();
        processState = kConnected;
        qvMessage("Connected to ZINT process");
      } else {
        __atomic_store_n(&qvZintConnectFlag, 0, __ATOMIC_RELAXED);
        qvMessage("*** ZINT process not running, please start it");
      }
      break;
    case 1:
    case 7:
      comm->closePort();
      break;
    case kConnected:
      if (!flag) {
        processState = 0;
        comm->closePort();
        qvMessage("Disconnecting from ZINT process");
      } else if (comm->receiveBlobInfo()) {
        {
          std::lock_guard<std::mutex> l(tableLock);
          int n = comm->numBlob(0);
          for (int i = 0; i < n && i < kTableRecords; ++i) comm->getBlob(0, i, &ZINTBlob[0][i]);
        }
        comm->requestPacket();
      }
      break;
    default:
      break;
  }
}

void QvZintProcess::draw(QvWin* win) {
  if (!comm || comm->numBlob(0) <= 0) return;
  blob_str b;
  {
    std::lock_guard<std::mutex> l(tableLock);
    b = ZINTBlob[0][0];
  }
  // A box without width gives no range (and one with right left of left no blob).
  int width = b.right - b.left;
  if (width <= 0) return;
  double f = readShared(focalLength);
  double offset = b.xcg - readShared(imageWidth) / 2;
  double theta = std::atan2(offset, f);
  double range = f * readShared(objectWidth) / width;
  double x = range * std::cos(theta), y = range * std::sin(theta);
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  win->PenColor(1);
  win->Circle(x, y, 200, nullptr);
  win->PenColor(0);
}

int qvBlobValid(int channel, int n) {
  return (n >= 0 && n < kTableRecords && comm && comm->numBlob(channel) >= n + 1) ? 1 : 0;
}

int qvNumBlobs(int channel) { return comm ? comm->numBlob(channel) : -1; }

// A script gets the table record itself, so that a reference it keeps follows the
// frames; the task stores each record whole. Outside the table it gets a zero record
// (cleared on every such call, in case a script wrote into it), never a wild one.
blob_str& qvGetBlob(int channel, int n) {
  static blob_str none;
  if (channel < 0 || channel >= kTableChannels || n < 0 || n >= kTableRecords) {
    none = blob_str{};
    return none;
  }
  return ZINTBlob[channel][n];
}

extern "C" void qvLoadInit() {
  // One client and one task per process, even when the plug-in is loaded again.
  if (comm) return;
  comm = new VelmoraZINTClient;
  // Lets tests (and a server moved off its usual port) use another service.
  static std::string service;
  const char* env = std::getenv("VELMORA_ZINT_PORT");
  if (env && *env) {
    service = env;
    address = service.c_str();
  }
  Start("ZINT Process");
  qvAddEvalFn("qvBlobValid", qvBlobValid, QV_INT, 2, QV_INT, QV_INT);
  qvAddEvalFn("qvNumBlobs", qvNumBlobs, QV_INT, 1, QV_INT);
  qvAddEvalVar("qvZintConnectFlag", QV_INT, &qvZintConnectFlag);
  static blob_str sample;
  qvBlob = qvAddEvalStruct("blob", static_cast<int>(sizeof(blob_str)), &sample, 7,
                           "area", static_cast<void*>(&sample.area), QV_INT,
                           "xcg", static_cast<void*>(&sample.xcg), QV_INT,
                           "ycg", static_cast<void*>(&sample.ycg), QV_INT,
                           "left", static_cast<void*>(&sample.left), QV_INT,
                           "right", static_cast<void*>(&sample.right), QV_INT,
                           "top", static_cast<void*>(&sample.top), QV_INT,
                           "bottom", static_cast<void*>(&sample.bottom), QV_INT);
  qvAddEvalFn("qvGetBlob", qvGetBlob, qvTypeRef(qvBlob), 2, QV_INT, QV_INT);
  qvAddEvalVar("focalLength", QV_FLOAT, &focalLength);
  qvAddEvalVar("objectWidth", QV_FLOAT, &objectWidth);
  qvAddEvalVar("imageWidth", QV_INT, &imageWidth);
  qvAddEvalVar("imageHeight", QV_INT, &imageHeight);
}
