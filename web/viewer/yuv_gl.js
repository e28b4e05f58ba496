// Draws planar 4:2:0 pictures on a canvas: WebGL2 with the library's integer conversion in the
// shader (the same pixels as convert_yv12_to_rgb32), or the library's converter itself
// through the decoder's worker and a 2D canvas.

const VERTEX = `#version 300 es
in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

// R = (74 Y + 102 Cr - 14240) >> 6, G = (74 Y - 25 Cb - 52 Cr + 8672) >> 6,
// B = (74 Y + 129 Cb - 17696) >> 6, each clamped to 0..255; chroma of the pixel's 2x2 block
// (the nearest one for an odd last column or row), grey when the picture has none.
const FRAGMENT = `#version 300 es
precision highp float;
precision highp int;
uniform highp usampler2D planeY;
uniform highp usampler2D planeCb;
uniform highp usampler2D planeCr;
uniform ivec2 size;
uniform ivec2 chromaSize;
out vec4 color;
void main() {
  ivec2 p = ivec2(int(gl_FragCoord.x), size.y - 1 - int(gl_FragCoord.y));
  int y = int(texelFetch(planeY, p, 0).r);
  int cb = 128, cr = 128;
  if (chromaSize.x > 0 && chromaSize.y > 0) {
    ivec2 c = min(p / 2, chromaSize - 1);
    cb = int(texelFetch(planeCb, c, 0).r);
    cr = int(texelFetch(planeCr, c, 0).r);
  }
  int r = (74 * y + 102 * cr - 14240) >> 6;
  int g = (74 * y - 25 * cb - 52 * cr + 8672) >> 6;
  int b = (74 * y + 129 * cb - 17696) >> 6;
  color = vec4(vec3(clamp(ivec3(r, g, b), 0, 255)) / 255.0, 1.0);
}`;

function compile(gl, type, source) {
  const s = gl.createShader(type);
  gl.shaderSource(s, source);
  gl.compileShader(s);
  if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s) || 'shader');
  return s;
}

class GlRenderer {
  constructor(canvas) {
    const gl = canvas.getContext('webgl2', { antialias: false, preserveDrawingBuffer: true, premultipliedAlpha: false });
    if (!gl) throw new Error('no WebGL2');
    this.gl = gl;
    this.name = 'webgl';
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) || 'link');
    gl.useProgram(program);
    this.program = program;
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, 'corner');
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    this.textures = ['planeY', 'planeCb', 'planeCr'].map((name, unit) => {
      const t = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.uniform1i(gl.getUniformLocation(program, name), unit);
      return t;
    });
    this.sizeAt = gl.getUniformLocation(program, 'size');
    this.chromaAt = gl.getUniformLocation(program, 'chromaSize');
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  }

  async draw(picture) {
    const gl = this.gl;
    const { width: w, height: h } = picture;
    const cw = w >> 1, ch = h >> 1;
    if (gl.canvas.width !== w || gl.canvas.height !== h) {
      gl.canvas.width = w;
      gl.canvas.height = h;
    }
    gl.viewport(0, 0, w, h);
    const planes = [[picture.y, w, h], [picture.cb, Math.max(cw, 1), Math.max(ch, 1)], [picture.cr, Math.max(cw, 1), Math.max(ch, 1)]];
    planes.forEach(([data, pw, ph], unit) => {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, this.textures[unit]);
      const bytes = data.length >= pw * ph ? data : new Uint8Array(pw * ph);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8UI, pw, ph, 0, gl.RED_INTEGER, gl.UNSIGNED_BYTE, bytes);
    });
    gl.uniform2i(this.sizeAt, w, h);
    gl.uniform2i(this.chromaAt, cw, ch);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }
}

class LibraryRenderer {
  constructor(canvas, decoder) {
    this.ctx = canvas.getContext('2d');
    if (!this.ctx) throw new Error('no 2D canvas');
    this.decoder = decoder;
    this.name = 'library';
  }

  async draw(picture) {
    const rgba = await this.decoder.toRGBA(picture);
    const c = this.ctx.canvas;
    if (c.width !== picture.width || c.height !== picture.height) {
      c.width = picture.width;
      c.height = picture.height;
    }
    this.ctx.putImageData(new ImageData(rgba, picture.width, picture.height), 0, 0);
  }
}

/** A renderer for the canvas: 'webgl' (falling back on 'library' without WebGL2) or 'library'. */
export function createRenderer(canvas, decoder, kind = 'webgl') {
  if (kind !== 'library') {
    try {
      return new GlRenderer(canvas);
    } catch {
      /* the converter below */
    }
  }
  return new LibraryRenderer(canvas, decoder);
}
