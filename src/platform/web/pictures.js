// The levels' tileset pictures travel inside the page's files, under /levels. Before the program
// starts, the browser decodes each one (its own PNG decoder, straight alpha, no colour
// conversion, as the window's libpng gives), so that loading a level can ask for a picture and get
// it at once. Module.pagePictures maps a path to its ImageBitmap, or to the reason it has none.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Module.pagePictures = {};
  addRunDependency('pictures');
  // The bundled files are written by another preRun step, and those run in reverse order of
  // registration: the folder is read once they have all run.
  Promise.resolve().then(function () {
    var folder = '/levels';
    var names = [];
    try {
      names = FS.readdir(folder).filter(function (name) { return /\.png$/i.test(name); });
    } catch (e) {
      // No folder: no pictures.
    }
    return Promise.all(names.map(function (name) {
      var path = folder + '/' + name;
      return createImageBitmap(new Blob([FS.readFile(path)], { type: 'image/png' }),
                               { premultiplyAlpha: 'none', colorSpaceConversion: 'none' })
        .then(function (bitmap) { Module.pagePictures[path] = bitmap; },
              function (error) { Module.pagePictures[path] = 'not a readable PNG: ' + error; });
    }));
  }).then(function () { removeRunDependency('pictures'); });
});
