#include "MediaService/Audio/zumiAudioRegistration.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "MediaService/Audio/zumiAudioService.h"

void RegisterAudioService() { ZumiHooks().startAudioService = ZumiServiceRow<ZumiAudioService>("ZumiAudioService").start; }
