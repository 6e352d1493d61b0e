// The colour-blob plug-in: the core task that polls the blob server, the blob table
// that scripts read, and the drawing of the first blob's estimated position.
#pragma once

#include "QvArtifact.h"
#include "QvTask.h"
#include "zintclient.h"

// Connects when a script sets qvZintConnectFlag, then fetches one frame per run and
// keeps channel 0's first ten blobs in the table; drawn with the map.
class QvZintProcess : public QvUTask, public QvArtifact {
 public:
  static const int kConnected = 101;  // the task's own state while connected

  explicit QvZintProcess(const char* name);
  ~QvZintProcess() override {}
  void process() override;
  void draw(QvWin* win) override;
};

extern VelmoraZINTClient* comm;
extern QvZintProcess* myproc;
extern blob_str ZINTBlob[32][10];
extern int qvZintConnectFlag;
extern int qvBlob;
extern const char* address;
extern float focalLength;
extern float objectWidth;
extern int imageWidth;
extern int imageHeight;

int qvBlobValid(int channel, int n);
int qvNumBlobs(int channel);
blob_str& qvGetBlob(int channel, int n);

extern "C" void qvLoadInit();
