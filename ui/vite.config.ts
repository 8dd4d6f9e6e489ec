import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The build output is compiled into the program and served from its own
// scheme, so asset URLs are absolute paths below that origin.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
  },
});
