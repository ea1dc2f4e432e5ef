#!/usr/bin/python3
"""Synthesises the pop sound table of pop_sound.cc.

A chirped, fast-decaying pop: a negative opening lobe, a 1.0 peak at sample 71,
a -0.979 trough at sample 112, RMS per 5 ms block of 0.58, 0.33, 0.20, 0.10,
0.045, 0.018, about 800 Hz over the first 10 ms rising to about 1 kHz.
Usage: make_pop_sound.py 180 1000 850 table.inc
"""
import numpy as np, sys
N=4124; R=48000.0
n=np.arange(N).astype(float)
first=np.array([-0.03233,-0.065506,-0.080175,-0.073423,-0.097854,-0.146414,-0.174945,-0.206259])
targets=[0.58,0.33,0.20,0.10,0.045,0.018]
ramp_end=float(sys.argv[1]) if len(sys.argv)>1 else 160
fhi=float(sys.argv[2]) if len(sys.argv)>2 else 1000
fm=float(sys.argv[3]) if len(sys.argv)>3 else 820
f=np.where(n<71,507.0,np.where(n<112,585.37,np.where(n<ramp_end,585.37+(n-112)/(ramp_end-112)*(fm-585.37),np.where(n<480,fm,np.where(n<600,fm+(n-480)/120*(fhi-fm),fhi)))))
# f(n) is the rate between sample n and n+1
phi=np.concatenate([[0],np.cumsum(2*np.pi*f[:-1]/R)]); phi+=np.pi
A=np.where(n<71,0.46+0.54*np.sin(np.pi/2*np.clip((n-7)/64,0,1)),1.0)
A=np.where(n<=7,0.46*np.clip(n/7,0.1,1),A)
A=np.where(n>71, np.exp(-(n-71)/(0.0095*R)),A)
A=np.where((n>71)&(n<=112),1-0.021*(n-71)/41,A)
A=np.where(n>112,0.979*np.exp(-(n-112)/(0.007*R)),A)
x=A*np.sin(phi)
rng=np.random.default_rng(11)
tex=np.convolve(rng.standard_normal(N),[0.25,0.5,0.25],'same')
x+=0.012*tex*np.exp(-n/(0.006*R))
knots=np.array([125.0,200.0,360.0,600.0,840.0,1080.0,1320.0])
kv=np.zeros(7)
base=x.copy()
for it in range(200):
    x=base*np.exp(np.interp(n,knots,kv))
    for b,t in enumerate(targets):
        seg=x[b*240:(b+1)*240]; kv[b+1]+=0.8*np.log(t/np.sqrt(np.mean(seg**2)))
x=base*np.exp(np.interp(n,knots,kv))
x/=x[71]
x[:8]=first
# blend 8..15 towards the synthetic curve
for k in range(8,16):
    w=(k-7)/9.0
    ext=first[7]+(first[7]-first[6])*(k-7)
    x[k]=(1-w)*ext+w*x[k]
x[71]=1.0
# trough
lo=np.argmin(x)
z=112
while x[z-1]<0: z-=1
e=112
while x[e+1]<0: e+=1
x[z:e+1]*=0.975/np.max(-x[z:e+1])
x[112]=-0.979
x=x.astype(np.float32)
x[:8]=first.astype(np.float32)
bad=[]
if np.argmax(np.abs(x))!=71 or np.sum(np.abs(x)>=1.0)!=1: bad.append("peak")
if np.argmin(x)!=112 or np.sum(x<=-0.979)!=1: bad.append("trough")
bl=[float(np.sqrt(np.mean(x[b*240:(b+1)*240].astype(float)**2))) for b in range(8)]
E=np.sum(x.astype(float)**2)
def dom(a,b):
    seg=x[a:b].astype(float); sp=np.abs(np.fft.rfft(seg,1<<16)); fr=np.fft.rfftfreq(1<<16,1/R); return fr[np.argmax(sp)]
print(bad,"blocks",[round(v,4) for v in bl],"frac30",np.sum(x[:1440].astype(float)**2)/E,"tail",np.max(np.abs(x[1440:])),"dom",dom(0,480),dom(480,1440))
print(np.round(x[:20],4)); print(np.round(x[64:78],4)); print(np.round(x[104:120],4)); print(lo)
np.save('/tmp/pop/x.npy',x)
if len(sys.argv)>4:
    with open(sys.argv[4],'w') as o:
        o.write(',\n'.join(', '.join('%.9ef'%v for v in x[i:i+6]) for i in range(0,len(x),6)))
        o.write('\n')
