# lc_newton_fit end to end on small good calls (exact, censored with infinite
# ends and weights, support from 0, proportional hazards with and without a
# tied tail, extra candidates, every control element) and on malformed calls,
# which must return NULL.
fit <- function(l, r, w = rep(1, length(l)), x = matrix(0, length(l), 0),
                support = c(-Inf, Inf), cand = numeric(0), control = list())
  .Call(tarvemix:::C_lc_newton_fit, l, r, w, x, support, cand, control)

set.seed(3)
v <- rnorm(40)
str(fit(v, v))
a <- floor(v * 2) / 2
l <- c(a[1:20], v[21:30] - 0.3, rep(-Inf, 5), v[36:40])
r <- c(a[1:20] + 0.5, rep(Inf, 10), v[31:35] + 0.2, v[36:40])
str(fit(l, r, w = rep(c(1, 2), 20), cand = seq(-2, 2, by = 0.25),
        control = list(max_iter = 40, tol_grad = 1e-9, tol_add = 1e-8, max_refine = 2, trace = 0)))
t <- rexp(40)
z <- cbind(rnorm(40), rbinom(40, 1, 0.5))
str(fit(floor(t * 4) / 4, floor(t * 4) / 4 + 0.25, x = z, support = c(0, Inf)))
str(fit(t, t, x = z[, 1, drop = FALSE], support = c(0, Inf)))
str(fit(c(0, 0.5, 1), c(0.5, 1, Inf), support = c(0, Inf)))

x0 <- matrix(0, 3, 0)
y <- c(1, 2, 3)
bad <- list(
  list(1:3, y, rep(1, 3), x0, c(-Inf, Inf), numeric(0), list()),
  list(y, y[1:2], rep(1, 3), x0, c(-Inf, Inf), numeric(0), list()),
  list(y, y - 1, rep(1, 3), x0, c(-Inf, Inf), numeric(0), list()),
  list(y, y, c(1, NA, 1), x0, c(-Inf, Inf), numeric(0), list()),
  list(y, y, rep(1, 3), y, c(-Inf, Inf), numeric(0), list()),
  list(y, y, rep(1, 3), matrix(0, 2, 1), c(-Inf, Inf), numeric(0), list()),
  list(y, y, rep(1, 3), x0, c(2, 1), numeric(0), list()),
  list(y, y, rep(1, 3), x0, 0, numeric(0), list()),
  list(y, y, rep(1, 3), x0, c(-Inf, Inf), c(3, 2), list()),
  list(y, y, rep(1, 3), x0, c(-Inf, Inf), numeric(0), list(bogus = 1)),
  list(y, y, rep(1, 3), x0, c(-Inf, Inf), numeric(0), list(max_iter = -1)),
  list(y, y, rep(1, 3), x0, c(-Inf, Inf), numeric(0), 1),
  list(rep(1, 3), rep(1, 3), rep(1, 3), x0, c(-Inf, Inf), numeric(0), list())
)
for (args in bad) {
  stopifnot(is.null(do.call(fit, unname(args))))
}
cat("newton calls done\n")
