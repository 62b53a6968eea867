#pragma once
// The program's pictures, icons and cursors that code names by resource id:
// every manifest entry with an id, registered with the window framework's
// resource table so that Bitmap::FromResource(id) finds its skin file.

// Registers each id of the art manifest (a later call registers them again,
// replacing any file registered by hand). Start-up calls it once.
void RegisterArtResources();
